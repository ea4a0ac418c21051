#include "vpn_model.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <optional>

#include "test_support.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeClock;
using test::FakeHelper;
using test::makeModel;
using test::Recorder;
using test::settle;

// A helper run's answer: its output, exit status and standard error.
Answer answer(QByteArray out, int exit, QByteArray err = {}) {
  Answer a;
  a.out = std::move(out);
  a.err = std::move(err);
  a.exit = exit;
  return a;
}

const QString kNotInstalled = QStringLiteral("Системный помощник не установлен. Откройте инструкцию установки.");
const QString kAlreadyUp = QStringLiteral("Туннель уже запущен. Можно отключить его перед новым подключением.");
const QString kUnconfirmed = QStringLiteral("Состояние туннеля не подтверждено. Обновите статус.");
const QString kPreCheckFailed = QStringLiteral("Не удалось проверить помощник. Нажмите «Обновить статус».");
const QString kSiteSaved =
    QStringLiteral("Сайт сохранён. Маршрут появится после подключения и успешного DNS-запроса.");

const QByteArray kDown = R"({
  "ok": true,
  "status": "disconnected",
  "rx": 0,
  "tx": 0
}
)";
const QByteArray kUp = R"({
  "ok": true,
  "status": "connected",
  "interface": "utun4",
  "rx": 10,
  "tx": 20,
  "connected_since": "2024-05-01T15:34:56+03:00"
}
)";
// Down with the kill switch on: the helper holds the traffic back.
const QByteArray kDownHeld = R"({
  "ok": true,
  "status": "disconnected",
  "rx": 0,
  "tx": 0,
  "kill_switch": true,
  "blocked": "Kill Switch: трафик заблокирован до подключения или отключения"
}
)";
const QByteArray kListOne = R"({"ok": true, "exceptions": [{"domain": "example.com", "active": true}]})";
// Where to look while the helper cannot be reached.
const QString kHint = QStringLiteral(
    "На macOS 13 и новее проверьте, что фоновая служба Quorvane разрешена: "
    "Системные настройки → Основные → Объекты входа → Разрешить в фоне.");

QByteArray state(const char* word) {
  return QByteArray(R"({"ok": true, "status": ")") + word + R"(", "rx": 0, "tx": 0})";
}

}  // namespace

// Each test gets a fresh fake helper and clock (init); it sets the
// helper's answers, then start() makes the model on them. cleanup() lets
// every run finish after the model is gone.
class VPNModelTest : public QObject {
  Q_OBJECT

 private:
  FakeHelper& helper() { return *helper_; }
  FakeClock& clock() { return *clock_; }
  VPNModel* start() {
    model_ = makeModel(*helper_, *clock_);
    return model_.get();
  }

  // The model after a disconnect that failed with "первая ошибка" (the
  // tunnel is down); null when it did not get there.
  VPNModel* startAfterAFailedAction() {
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    helper().answer("disconnect", R"({"ok": false, "error": "первая ошибка"})", 1);
    VPNModel* model = start();
    if (!settle()) return nullptr;
    model->perform("disconnect");
    if (!settle()) return nullptr;
    const QString error = QStringLiteral("первая ошибка");
    return model->lastActionError() == error && model->message() == error ? model : nullptr;
  }

  std::optional<FakeHelper> helper_;
  std::optional<FakeClock> clock_;
  std::unique_ptr<VPNModel> model_;

 private slots:
  void init() {
    helper_.emplace();
    clock_.emplace();
  }
  void cleanup() {
    model_.reset();
    QVERIFY(settle());
    clock_.reset();
    helper_.reset();
  }

  // ---- Creation and the timer --------------------------------------------

  void observablePropertiesInOrder() {
    const QMetaObject& meta = VPNModel::staticMetaObject;
    QStringList names;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
      if (meta.property(i).hasNotifySignal()) names << QString::fromLatin1(meta.property(i).name());
    }
    QCOMPARE(names.mid(0, 10),
             (QStringList{"status", "message", "busy", "installed", "externalIP", "diagnosticMessage",
                          "lastActionError", "exceptions", "exceptionMessage", "exceptionBusy"}));
  }

  void creationAsksForStatusAndList() {
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    VPNModel* model = start();
    QCOMPARE(model->message(), QStringLiteral("Проверка состояния…"));
    QVERIFY(model->installed());
    QVERIFY(!model->busy() && !model->exceptionBusy());
    QVERIFY(!model->status());
    QCOMPARE(model->logURL(), QUrl::fromLocalFile(helper().logPath()));
    QVERIFY(settle());

    QCOMPARE(Recorder::show(model->status()), QStringLiteral("disconnected"));
    QCOMPARE(model->message(), QString());  // no error, no earlier action error
    QCOMPARE(Recorder::show(model->exceptions()), QStringLiteral("example.com:active"));
    // The refresh asks for the list (never asked before), then creation asks
    // once more; the tunnel is down, so no diagnosis.
    QCOMPARE(helper().count("status"), 1);
    QCOMPARE(helper().count("exclude list"), 2);
    QCOMPARE(helper().count("diagnose"), 0);
    QVERIFY(helper().logLines().isEmpty());  // queries are never logged
  }

  void timerRefreshesEveryThreeSeconds() {
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    VPNModelOptions options;
    options.homeDir = helper().home();
    options.settingsFile = helper().file("settings.ini");
    auto model = std::make_unique<VPNModel>(helper().path(), options);
    QTimer* timer = model->timer();
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 3000);
    QVERIFY(!timer->isSingleShot());
    QVERIFY(timer->isActive());
    QVERIFY(settle());

    timer->setInterval(10);  // ticks now come quickly; each one refreshes
    QVERIFY(QTest::qWaitFor([&] { return helper().count("status") >= 3; }, 20000));
    model.reset();  // ticks and completions stop with the model
    QVERIFY(settle());
  }

  // ---- refresh --------------------------------------------------------------

  void notInstalled_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("missing") << "missing";
    QTest::newRow("not executable") << "not executable";
    QTest::newRow("a folder") << "folder";
  }

  void notInstalled() {
    QFETCH(QString, how);
    helper().answer("status", kUp);
    helper().answer("exclude list", kListOne);
    helper().answer("diagnose", R"({"ok": true, "status": "connected", "external_ip": "203.0.113.9"})");
    VPNModel* model = start();
    QVERIFY(settle());
    QCOMPARE(model->externalIP(), QStringLiteral("203.0.113.9"));

    helper().uninstall();
    if (how == QLatin1String("not executable")) {
      QFile f(helper().path());
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("#!/bin/sh\n");
      f.close();
      QVERIFY(::chmod(QFile::encodeName(helper().path()).constData(), 0644) == 0);
    } else if (how == QLatin1String("folder")) {
      QVERIFY(QDir().mkpath(helper().path()));
    }
    helper().clearCalls();
    clock().advance(3600s);  // the list would be due
    Recorder rec(*model);
    model->refresh();
    QVERIFY(settle());

    QVERIFY(!model->installed());
    QVERIFY(!model->status());
    QCOMPARE(model->message(), kNotInstalled);
    QCOMPARE(rec.values("installed"), QStringList{"false"});
    QCOMPARE(rec.values("status"), QStringList{"<absent>"});
    QCOMPARE(rec.values("message"), QStringList{kNotInstalled});
    // Nothing else changes and no helper runs.
    QCOMPARE(Recorder::show(model->exceptions()), QStringLiteral("example.com:active"));
    QCOMPARE(model->externalIP(), QStringLiteral("203.0.113.9"));
    QCOMPARE(helper().calls(), QStringList());
    model->refreshExceptions();
    model->perform("connect");
    model->perform("disconnect");
    QVERIFY(settle());
    QCOMPARE(helper().calls(), QStringList());
    QVERIFY(!model->busy());

    // Installed again: the normal status path resumes.
    QFile::remove(helper().path());
    QDir().rmdir(helper().path());
    helper().install();
    model->refresh();
    QVERIFY(settle());
    QVERIFY(model->installed());
    QCOMPARE(model->label(), QStringLiteral("Подключено"));
  }

  // The status completion for each kind of answer, from a model that shows a
  // disconnected tunnel with an empty message.
  void statusCompletion_data() {
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("status");   // after the completion
    QTest::addColumn<QString>("message");  // after the completion
    QTest::addColumn<int>("notifications");
    QTest::addColumn<bool>("hint");  // where to look for a helper out of reach

    const QByteArray withError = R"({"ok": false, "status": "error", "error": "нет рукопожатия"})";
    QTest::newRow("decoded, exit 0") << answer(state("connecting"), 0) << "connecting" << "" << 2 << false;
    QTest::newRow("decoded with an error, exit 1") << answer(withError, 1) << "error" << "нет рукопожатия" << 2 << false;
    QTest::newRow("decoded with an error, exit 0") << answer(withError, 0) << "error" << "нет рукопожатия" << 2 << false;
    QTest::newRow("undecodable, exit 0: nothing changes")
        << answer("не JSON", 0) << "disconnected" << "" << 0 << false;
    QTest::newRow("undecodable, exit 1")
        << answer("", 1, "\n  helper не установлен или не запущен: connection refused \n") << "<absent>"
        << "Помощник недоступен: helper не установлен или не запущен: connection refused" << 2 << true;
    QTest::newRow("negative rx, exit 1: the raw text")
        << answer("{\"ok\": true, \"rx\": -1}\n", 1) << "<absent>" << "Помощник недоступен: {\"ok\": true, \"rx\": -1}"
        << 2 << true;
    QTest::newRow("a sentence of its own, exit 1: kept as it is")
        << answer("", 1, "Служба не отвечает.\n") << "<absent>" << "Помощник недоступен: Служба не отвечает." << 2
        << true;
    QTest::newRow("nothing at all, exit 1") << answer("", 1) << "<absent>" << "Помощник недоступен: " << 2 << true;
    QTest::newRow("mtu as a string, exit 0: nothing changes")
        << answer(R"({"ok": true, "status": "connected", "mtu": "1420"})", 0) << "disconnected" << "" << 0 << false;
    QTest::newRow("invalid UTF-8 output, errors on stderr")
        << answer("{\"ok\": true, \"status\": \"\xff\"}", 1, "сокет недоступен\n") << "<absent>"
        << "Помощник недоступен: сокет недоступен" << 2 << true;
  }

  void statusCompletion() {
    QFETCH(Answer, answer);
    QFETCH(QString, status);
    QFETCH(QString, message);
    QFETCH(int, notifications);
    QFETCH(bool, hint);
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    VPNModel* model = start();
    QVERIFY(settle());

    helper().answer("status", answer);
    QSignalSpy statusSpy(model, &VPNModel::statusChanged);
    QSignalSpy messageSpy(model, &VPNModel::messageChanged);
    model->refresh();
    QVERIFY(settle());
    QCOMPARE(Recorder::show(model->status()), status);
    QCOMPARE(model->message(), message);
    QCOMPARE(statusSpy.count() + messageSpy.count(), notifications);
    QCOMPARE(model->helperHint(), hint ? kHint : QString());
  }

  void statusCompletionWhenTheHelperCannotStart() {
    // Executable, but the system cannot run it.
    helper().uninstall();
    QFile f(helper().path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/nonexistent/interpreter\n");
    f.close();
    QVERIFY(::chmod(QFile::encodeName(helper().path()).constData(), 0755) == 0);
    VPNModel* model = start();
    QVERIFY(settle());
    QVERIFY(model->installed());
    QVERIFY(!model->status());
    QVERIFY(model->message().startsWith(QStringLiteral("Помощник недоступен: ")));
    QVERIFY(model->message().size() > QStringLiteral("Помощник недоступен: ").size());
    QCOMPARE(model->helperHint(), kHint);
  }

  // Every assignment notifies, also when the value stays the same.
  void notifiesOnEveryAssignment() {
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    VPNModel* model = start();
    QVERIFY(settle());
    QSignalSpy installed(model, &VPNModel::installedChanged);
    QSignalSpy status(model, &VPNModel::statusChanged);
    QSignalSpy message(model, &VPNModel::messageChanged);
    QSignalSpy externalIP(model, &VPNModel::externalIPChanged);
    QSignalSpy exceptions(model, &VPNModel::exceptionsChanged);
    for (int i = 0; i < 2; ++i) {
      model->refresh();
      model->refreshExceptions();
      QVERIFY(settle());
    }
    QCOMPARE(installed.count(), 2);
    QCOMPARE(status.count(), 2);
    QCOMPARE(message.count(), 2);
    QCOMPARE(externalIP.count(), 2);  // cleared on each non-connected status
    QCOMPARE(exceptions.count(), 2);
  }

  // ---- exception list ----------------------------------------------------

  void exceptionList_data() {
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("notifications");

    QTest::newRow("a new list") << QByteArray(R"({"ok": true, "exceptions": [
        {"domain": "a.ru", "active": true}, {"domain": "b.ru", "active": false, "error": "нет адресов"}]})")
                                << 0 << "a.ru:active,b.ru:inactive" << 1;
    QTest::newRow("no exceptions key empties the list") << QByteArray(R"({"ok": true})") << 0 << "" << 1;
    QTest::newRow("exit 1 leaves it") << QByteArray(R"({"ok": false, "exceptions": []})") << 1
                                      << "example.com:active" << 0;
    QTest::newRow("undecodable leaves it") << QByteArray("список недоступен") << 0 << "example.com:active" << 0;
    QTest::newRow("one bad entry leaves it")
        << QByteArray(R"({"ok": true, "exceptions": [{"domain": "a.ru", "active": "yes"}]})") << 0
        << "example.com:active" << 0;
  }

  void exceptionList() {
    QFETCH(QByteArray, out);
    QFETCH(int, exit);
    QFETCH(QString, list);
    QFETCH(int, notifications);
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    VPNModel* model = start();
    QVERIFY(settle());
    helper().answer("exclude list", out, exit);
    QSignalSpy spy(model, &VPNModel::exceptionsChanged);
    model->refreshExceptions();
    QVERIFY(settle());
    QCOMPARE(Recorder::show(model->exceptions()), list);
    QCOMPARE(spy.count(), notifications);
  }

  void refreshAsksForTheListAfterThirtySeconds() {
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    VPNModel* model = start();
    QVERIFY(settle());
    const auto created = model->lastExceptionCheck();
    QCOMPARE(created, std::optional<VPNModel::Instant>(clock().t));

    helper().clearCalls();
    clock().advance(30s);
    model->refresh();
    QVERIFY(settle());
    QCOMPARE(helper().calls(), QStringList{"status"});  // exactly 30 s is not more than 30 s

    clock().advance(1s);
    model->refresh();
    QVERIFY(settle());
    QCOMPARE(helper().count("exclude list"), 1);
    QCOMPARE(model->lastExceptionCheck(), std::optional<VPNModel::Instant>(clock().t));

    // A direct call always asks.
    model->refreshExceptions();
    QVERIFY(settle());
    QCOMPARE(helper().count("exclude list"), 2);
  }

  // ---- external address ---------------------------------------------------

  void diagnosisWhileConnected() {
    helper().answer("status", kUp);
    helper().answer("exclude list", kListOne);
    helper().answer("diagnose", R"({"ok": true, "status": "connected", "diagnostic_error": "сервис не ответил"})");
    VPNModel* model = start();
    QVERIFY(settle());
    // Entering "connected" asks at once; the answer has no address.
    QCOMPARE(helper().count("diagnose"), 1);
    QVERIFY(!model->externalIP());
    QCOMPARE(model->diagnosticMessage(), QStringLiteral("сервис не ответил"));

    // Still unknown: not again within 60 s...
    clock().advance(60s);
    model->refresh();
    QVERIFY(settle());
    QCOMPARE(helper().count("diagnose"), 1);
    // ...then once more.
    clock().advance(1s);
    helper().answer("diagnose", R"({"ok": true, "status": "connected", "external_ip": "203.0.113.9"})");
    model->refresh();
    QVERIFY(settle());
    QCOMPARE(helper().count("diagnose"), 2);
    QCOMPARE(model->externalIP(), QStringLiteral("203.0.113.9"));
    QCOMPARE(model->diagnosticMessage(), QString());  // absent diagnostic_error

    // Known: no more automatic checks while connected.
    clock().advance(600s);
    model->refresh();
    QVERIFY(settle());
    QCOMPARE(helper().count("diagnose"), 2);

    // Leaving "connected" forgets the address and the stamp...
    helper().answer("status", state("connecting"));
    model->refresh();
    QVERIFY(settle());
    QVERIFY(!model->externalIP());
    QVERIFY(!model->lastIPCheck());
    QCOMPARE(model->diagnosticMessage(), QString());
    // ...so coming back asks at once, without waiting 60 s.
    helper().answer("status", kUp);
    model->refresh();
    QVERIFY(settle());
    QCOMPARE(helper().count("diagnose"), 3);
  }

  void leavingConnectedClearsTheAddress_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("connecting") << state("connecting");
    QTest::newRow("disconnected") << state("disconnected");
    QTest::newRow("Connected in another case") << state("Connected");
    QTest::newRow("no status key") << QByteArray(R"({"ok": false, "error": "повреждён журнал состояния"})");
  }

  void leavingConnectedClearsTheAddress() {
    QFETCH(QByteArray, status);
    helper().answer("status", kUp);
    helper().answer("exclude list", kListOne);
    helper().answer("diagnose", R"({"ok": true, "external_ip": "203.0.113.9"})");
    VPNModel* model = start();
    QVERIFY(settle());
    QCOMPARE(model->externalIP(), QStringLiteral("203.0.113.9"));
    helper().answer("status", status);
    model->refresh();
    QVERIFY(settle());
    QVERIFY(!model->externalIP());
  }

  void forcedCheck() {
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    helper().answer("diagnose", R"({"ok": true, "external_ip": "203.0.113.9"})");
    VPNModel* model = start();
    QVERIFY(settle());

    // Not connected: nothing runs and the stamp stays in the distant past.
    model->checkExternalIP(true);
    QVERIFY(settle());
    QCOMPARE(helper().count("diagnose"), 0);
    QVERIFY(!model->lastIPCheck());

    helper().answer("status", kUp);
    model->refresh();
    QVERIFY(settle());
    QCOMPARE(helper().count("diagnose"), 1);
    // Forced: no time limit, even with the address known.
    model->checkExternalIP(true);
    QVERIFY(settle());
    QCOMPARE(helper().count("diagnose"), 2);
    QCOMPARE(model->lastIPCheck(), std::optional<VPNModel::Instant>(clock().t));
    // An answer that does not decode changes nothing, whatever its status.
    helper().answer("diagnose", "diagnose failed", 1);
    model->checkExternalIP(true);
    QVERIFY(settle());
    QCOMPARE(model->externalIP(), QStringLiteral("203.0.113.9"));
    // One that decodes is taken even with a non-zero exit status.
    helper().answer("diagnose", R"({"ok": false, "diagnostic_error": "нет сети"})", 1);
    model->checkExternalIP(true);
    QVERIFY(settle());
    QVERIFY(!model->externalIP());
    QCOMPARE(model->diagnosticMessage(), QStringLiteral("нет сети"));
  }

  // ---- perform and the connect pre-check --------------------------------

  void connectPreCheck_data() {
    QTest::addColumn<Answer>("preCheck");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("message");  // right after the pre-check
    QTest::addColumn<bool>("refreshes");

    auto answer = [](QByteArray out, int exit) {
      Answer a;
      a.out = std::move(out);
      a.exit = exit;
      return a;
    };
    QTest::newRow("down: connect") << answer(kDown, 0) << true << "Подключение…" << false;
    QTest::newRow("connected") << answer(kUp, 0) << false << kAlreadyUp << false;
    QTest::newRow("error with an interface")
        << answer(R"({"ok": false, "status": "error", "interface": "utun4"})", 0) << false << kAlreadyUp << false;
    QTest::newRow("error alone") << answer(R"({"ok": false, "status": "error"})", 0) << false << kUnconfirmed
                                 << false;
    QTest::newRow("no status key") << answer(R"({"ok": true})", 0) << false << kUnconfirmed << false;
    QTest::newRow("unknown state") << answer(state("paused"), 0) << false << kUnconfirmed << false;
    QTest::newRow("down but exit 1") << answer(kDown, 1) << false << kPreCheckFailed << true;
    QTest::newRow("undecodable") << answer("что-то", 0) << false << kPreCheckFailed << true;
    QTest::newRow("no output, exit 1") << answer("", 1) << false << kPreCheckFailed << true;
  }

  void connectPreCheck() {
    QFETCH(Answer, preCheck);
    QFETCH(bool, connects);
    QFETCH(QString, message);
    QFETCH(bool, refreshes);
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    helper().answer("connect", kUp);
    VPNModel* model = start();
    QVERIFY(settle());
    helper().clearCalls();

    helper().answer("status", preCheck);
    Recorder rec(*model);
    model->perform("connect");
    QVERIFY(model->busy());  // at once, for the pre-check
    // Nothing logged or shown yet (the pre-check's own run may already
    // have started: the helper child is not waited for here).
    QCOMPARE(helper().logLines(), QStringList{});
    QCOMPARE(rec.values("message"), QStringList{});
    QVERIFY(settle());

    QVERIFY(!model->busy());
    QCOMPARE(rec.values("message").value(0), message);
    QCOMPARE(helper().count("connect"), connects ? 1 : 0);
    QCOMPARE(helper().calls().value(0), QStringLiteral("status"));  // the pre-check comes first
    if (connects) {
      QCOMPARE(rec.values("busy"), (QStringList{"true", "true", "false"}));
      QCOMPARE(helper().logLines(),
               (QStringList{"Команда: connect", "Команда connect завершилась успешно"}));
    } else {
      QCOMPARE(rec.values("busy"), (QStringList{"true", "false"}));
      QVERIFY(helper().logLines().isEmpty());
      // A failed pre-check starts a normal refresh; otherwise nothing more runs.
      QCOMPARE(helper().count("status"), refreshes ? 2 : 1);
    }
  }

  // ---- The connect at launch ------------------------------------------------

  // With "connect at launch" chosen, the first status decides: a tunnel
  // that is down is connected once, as the connect button would, with its
  // pre-check; any other first status connects nothing. Later statuses
  // never do, and a failed connect is not tried again.
  void connectAtLaunch_data() {
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<Answer>("first");
    QTest::addColumn<int>("connects");

    QTest::newRow("down: one connect") << true << true << answer(kDown, 0) << 1;
    QTest::newRow("down with the kill switch holding: one connect") << true << true << answer(kDownHeld, 0) << 1;
    QTest::newRow("down, not chosen: none") << false << true << answer(kDown, 0) << 0;
    QTest::newRow("connected: none") << true << true << answer(kUp, 0) << 0;
    QTest::newRow("connecting: none") << true << true << answer(state("connecting"), 0) << 0;
    QTest::newRow("reconnecting: none") << true << true << answer(state("reconnecting"), 0) << 0;
    QTest::newRow("error: none")
        << true << true << answer(R"({"ok": false, "status": "error", "error": "движок не отвечает"})", 1) << 0;
    QTest::newRow("down but a tunnel's interface is there: none")
        << true << true << answer(R"({"ok": true, "status": "disconnected", "interface": "utun4"})", 0) << 0;
    QTest::newRow("no state word: none") << true << true << answer(R"({"ok": false, "error": "сбой журнала"})", 1) << 0;
    QTest::newRow("the helper does not answer: none")
        << true << true << answer("", 1, "helper не установлен или не запущен: connection refused\n") << 0;
    QTest::newRow("the helper is not installed: none") << true << false << answer(kDown, 0) << 0;
  }

  void connectAtLaunch() {
    QFETCH(bool, chosen);
    QFETCH(bool, installed);
    QFETCH(Answer, first);
    QFETCH(int, connects);
    Preferences(helper().file("settings.ini")).setConnectAtLaunch(chosen);
    helper().answer("status", first);
    helper().answer("exclude list", kListOne);
    helper().answer("connect", kUp);
    if (!installed) helper().uninstall();
    VPNModel* model = start();
    QSignalSpy started(model, &VPNModel::actionStarted);
    QVERIFY(settle());
    QCOMPARE(helper().count("connect"), connects);
    QCOMPARE(started.size(), connects);
    if (connects > 0) {
      QVERIFY(model->actionAtLaunch());
      // As the button's connect: the pre-check, the connect, the refresh.
      QStringList runs = helper().calls();
      runs.removeAll("exclude list");
      QCOMPARE(runs, (QStringList{"status", "status", "connect", "status"}));
      QCOMPARE(helper().logLines(), (QStringList{"Команда: connect", "Команда connect завершилась успешно"}));
    }

    // Later statuses, down ones too, connect nothing more.
    helper().install();
    helper().answer("status", kDown);
    for (int i = 0; i < 3; ++i) {
      clock().advance(3s);
      model->refresh();
      QVERIFY(settle());
    }
    QCOMPARE(helper().count("connect"), connects);
    // The user's own connect is theirs.
    model->perform("connect");
    QVERIFY(settle());
    QCOMPARE(helper().count("connect"), connects + 1);
    QVERIFY(!model->actionAtLaunch());
  }

  // A connect at launch that fails shows its error as the button's would,
  // tells its end once, and is not tried again.
  void aFailedConnectAtLaunchIsNotRetried() {
    Preferences(helper().file("settings.ini")).setConnectAtLaunch(true);
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    helper().answer("connect", R"({"ok": false, "status": "disconnected", "error": "Профиль не найден."})", 1);
    VPNModel* model = start();
    QSignalSpy finished(model, &VPNModel::actionFinished);
    QVERIFY(settle());
    QCOMPARE(helper().count("connect"), 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("connect"));
    QCOMPARE(finished.at(0).at(1).toBool(), false);
    QCOMPARE(finished.at(0).at(2).toString(), QStringLiteral("Профиль не найден."));
    QCOMPARE(model->message(), QStringLiteral("Профиль не найден."));
    QCOMPARE(helper().logLines(), (QStringList{"Команда: connect", "Ошибка connect: Профиль не найден."}));
    for (int i = 0; i < 3; ++i) {
      clock().advance(3s);
      model->refresh();
      QVERIFY(settle());
    }
    QCOMPARE(helper().count("connect"), 1);
    QCOMPARE(finished.size(), 1);
  }

  // The choice is read from the settings each launch; the model made again
  // on the same settings (the app started again) connects again once.
  void theChoiceSurvivesARestart() {
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    helper().answer("connect", kUp);
    VPNModel* model = start();
    QVERIFY(settle());
    QVERIFY(!model->preferences().connectAtLaunch());
    QCOMPARE(helper().count("connect"), 0);
    model->preferences().setConnectAtLaunch(true);  // now: the first status is gone, nothing runs
    QVERIFY(settle());
    QCOMPARE(helper().count("connect"), 0);

    model = start();
    QVERIFY(model->preferences().connectAtLaunch());
    QVERIFY(settle());
    QCOMPARE(helper().count("connect"), 1);
  }

  // The outcome of a tunnel action for each kind of answer. The refresh that
  // follows sees a down tunnel without an error, so the message settles on
  // the action's error (empty after a success).
  void actionOutcome_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("logLine");

    const QByteArray noError = "{\n  \"ok\": false,\n  \"status\": \"disconnected\"\n}\n";
    QTest::newRow("disconnect succeeds") << "disconnect" << answer(kDown, 0) << ""
                                         << "Команда disconnect завершилась успешно";
    QTest::newRow("success text is not examined") << "disconnect" << answer("garbage", 0) << ""
                                                  << "Команда disconnect завершилась успешно";
    QTest::newRow("the helper's error")
        << "disconnect"
        << answer(R"({"ok": false, "status": "connected", "error": "не удалось восстановить маршруты"})", 1)
        << "не удалось восстановить маршруты" << "Ошибка disconnect: не удалось восстановить маршруты";
    QTest::newRow("JSON without error: the whole text")
        << "disconnect" << answer(noError, 1) << QString::fromUtf8(noError)
        << "Ошибка disconnect: {   \"ok\": false,   \"status\": \"disconnected\" } ";
    QTest::newRow("plain text: trimmed")
        << "disconnect" << answer("", 1, "\n helper не установлен или не запущен: EOF\n") << "helper не установлен или не запущен: EOF"
        << "Ошибка disconnect: helper не установлен или не запущен: EOF";
    QTest::newRow("multi-line error: one log line")
        << "disconnect" << answer("строка один\nстрока два\n", 3) << "строка один\nстрока два"
        << "Ошибка disconnect: строка один строка два";
    QTest::newRow("killed without output") << "disconnect" << answer("", 9) << "" << "Ошибка disconnect: ";
    QTest::newRow("another word passes unchanged") << "restart" << answer("", 2, "usage\n") << "usage"
                                                   << "Ошибка restart: usage";
  }

  void actionOutcome() {
    QFETCH(QString, action);
    QFETCH(Answer, answer);
    QFETCH(QString, error);
    QFETCH(QString, logLine);
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    helper().answer(action, answer);
    VPNModel* model = start();
    QVERIFY(settle());
    helper().clearCalls();

    Recorder rec(*model);
    model->perform(action);
    // No pre-check: busy, the text and the log line at once.
    QVERIFY(model->busy());
    QCOMPARE(model->lastActionError(), QString());
    QCOMPARE(model->message(), QStringLiteral("Отключение…"));
    QCOMPARE(helper().logLines(), QStringList{"Команда: " + action});
    QVERIFY(settle());

    QVERIFY(!model->busy());
    QCOMPARE(model->lastActionError(), error);
    QCOMPARE(helper().logLines(), (QStringList{"Команда: " + action, logLine}));
    QCOMPARE(helper().calls(), (QStringList{action, "status"}));  // then a refresh
    QCOMPARE(model->message(), error);
    const QStringList messages = rec.values("message");
    QCOMPARE(messages.first(), QStringLiteral("Отключение…"));
    if (answer.exit != 0) QCOMPARE(messages.value(1), error);  // set before the refresh
  }

  // A later status that carries an error of its own replaces the action's.
  void statusErrorReplacesTheActionError() {
    VPNModel* model = startAfterAFailedAction();
    QVERIFY(model);
    model->refresh();
    QVERIFY(settle());
    QCOMPARE(model->message(), QStringLiteral("первая ошибка"));
    helper().answer("status", R"({"ok": false, "status": "error", "error": "нет рукопожатия"})");
    model->refresh();
    QVERIFY(settle());
    QCOMPARE(model->message(), QStringLiteral("нет рукопожатия"));
    QCOMPARE(model->lastActionError(), QStringLiteral("первая ошибка"));
  }

  // A new action starts with a clean slate: the previous action's error
  // goes at once, and nothing brings it back once the action has succeeded.
  void startingAnActionClearsThePreviousError() {
    VPNModel* model = startAfterAFailedAction();
    QVERIFY(model);

    Answer connect;
    connect.out = kUp;
    connect.gate = helper().gate("connect");
    helper().answer("connect", connect);
    QSignalSpy cleared(model, &VPNModel::lastActionErrorChanged);
    model->perform("connect");
    QVERIFY(QTest::qWaitFor([&] { return helper().count("connect") == 1; }, 20000));
    QVERIFY(model->busy());
    QCOMPARE(model->lastActionError(), QString());
    QCOMPARE(model->message(), QStringLiteral("Подключение…"));
    QCOMPARE(cleared.size(), 1);

    helper().answer("status", kUp);
    helper().open(connect.gate);
    QVERIFY(settle());
    QCOMPARE(model->lastActionError(), QString());
    QCOMPARE(model->message(), QString());
    QCOMPARE(Recorder::show(model->status()), QStringLiteral("connected"));
  }

  void busyIgnoresASecondClick() {
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    VPNModel* model = start();
    QVERIFY(settle());
    helper().clearCalls();

    Answer preCheck;
    preCheck.out = kDown;
    preCheck.gate = helper().gate("pre-check");
    helper().answer("status", preCheck);
    Answer connect;
    connect.out = kUp;
    connect.gate = helper().gate("connect");
    helper().answer("connect", connect);

    model->perform("connect");
    model->perform("connect");     // during the pre-check
    model->perform("disconnect");  // the menu's other item
    helper().answer("status", kDown);  // later status queries answer at once
    helper().open(preCheck.gate);
    QVERIFY(QTest::qWaitFor([&] { return helper().count("connect") == 1; }, 20000));
    QVERIFY(model->busy());
    model->perform("connect");  // during the connect
    model->perform("disconnect");
    helper().open(connect.gate);
    QVERIFY(settle());
    QVERIFY(!model->busy());
    QCOMPARE(helper().calls(), (QStringList{"status", "connect", "status"}));
    QCOMPARE(helper().logLines(), (QStringList{"Команда: connect", "Команда connect завершилась успешно"}));
  }

  // The timer's status query keeps running during an action and may
  // overwrite the message before the action ends.
  void refreshDuringAnAction() {
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    Answer slow;
    slow.out = kDown;
    slow.gate = helper().gate("disconnect");
    helper().answer("disconnect", slow);
    VPNModel* model = start();
    QVERIFY(settle());
    model->perform("disconnect");
    model->refresh();
    QVERIFY(QTest::qWaitFor([&] { return model->message().isEmpty(); }, 20000));
    QVERIFY(model->busy());
    helper().open(slow.gate);
    QVERIFY(settle());
    QVERIFY(!model->busy());
  }

  void unwritableLogLeavesTheAppWorking() {
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    helper().answer("disconnect", R"({"ok": false, "error": "ошибка"})", 1);
    helper().answer("exclude add a.ru", R"({"ok": true, "exceptions": []})");
    QVERIFY(QDir().mkpath(helper().logPath()));  // a folder where the file should be
    VPNModel* model = start();
    QVERIFY(settle());
    model->perform("disconnect");
    model->updateException("add", "a.ru");
    QVERIFY(settle());
    QCOMPARE(model->lastActionError(), QStringLiteral("ошибка"));
    QCOMPARE(model->message(), QStringLiteral("ошибка"));
    QVERIFY(!model->busy() && !model->exceptionBusy());
    QVERIFY(QFileInfo(helper().logPath()).isDir());
  }

  void completionAfterTheModelIsGoneDoesNothing() {
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    Answer slow;
    slow.out = kDown;
    slow.gate = helper().gate("disconnect");
    helper().answer("disconnect", slow);
    VPNModel* model = start();
    QVERIFY(settle());
    model->perform("disconnect");
    model_.reset();
    helper().open(slow.gate);
    QVERIFY(settle());
    QCOMPARE(helper().logLines(), QStringList{"Команда: disconnect"});  // no outcome line
    QCOMPARE(helper().count("status"), 1);                             // no refresh after it
  }

  // ---- The kill switch ----------------------------------------------------

  // Turning the switch on or off is an action like the tunnel's: busy, its
  // start and outcome in the log, its error kept and shown, the status
  // asked for afterwards. A status printed on success is taken before busy
  // ends; a failure leaves the setting as the last status gave it.
  void killSwitchAction_data() {
    QTest::addColumn<QByteArray>("before");  // the status before and the answer to the switch
    QTest::addColumn<bool>("on");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QByteArray>("after");  // the status the refresh gets
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<bool>("atEnd");  // killSwitch() when busy ends
    QTest::addColumn<bool>("final");  // killSwitch() after the refresh

    QTest::newRow("on succeeds") << kDown << true << answer(kDownHeld, 0) << kDownHeld << ""
                                 << "Команда killswitch on завершилась успешно" << true << true;
    QTest::newRow("off succeeds") << kDownHeld << false << answer(kDown, 0) << kDown << ""
                                  << "Команда killswitch off завершилась успешно" << false << false;
    QTest::newRow("success without a status: the refresh tells")
        << kDown << true << answer("", 0) << kDownHeld << "" << "Команда killswitch on завершилась успешно" << false
        << true;
    QTest::newRow("on fails with the helper's error")
        << kDown << true
        << answer(R"({"ok": false, "status": "disconnected", "error": "не удалось загрузить правила pf"})", 1)
        << kDown << "не удалось загрузить правила pf" << "Ошибка killswitch on: не удалось загрузить правила pf"
        << false << false;
    QTest::newRow("off fails with plain text")
        << kDownHeld << false << answer("", 1, "helper не установлен или не запущен: EOF\n") << kDownHeld
        << "helper не установлен или не запущен: EOF" << "Ошибка killswitch off: helper не установлен или не запущен: EOF"
        << true << true;
  }

  void killSwitchAction() {
    QFETCH(QByteArray, before);
    QFETCH(bool, on);
    QFETCH(Answer, answer);
    QFETCH(QByteArray, after);
    QFETCH(QString, error);
    QFETCH(QString, logLine);
    QFETCH(bool, atEnd);
    QFETCH(bool, final);
    const QString action = on ? QStringLiteral("killswitch on") : QStringLiteral("killswitch off");
    helper().answer("status", before);
    helper().answer("exclude list", kListOne);
    helper().answer(action, answer);
    VPNModel* model = start();
    QVERIFY(settle());
    QCOMPARE(model->killSwitch(), !on);
    helper().clearCalls();
    helper().answer("status", after);

    QSignalSpy started(model, &VPNModel::actionStarted);
    QSignalSpy finished(model, &VPNModel::actionFinished);
    QList<bool> seenWhenIdle;
    connect(model, &VPNModel::busyChanged, model, [&] {
      if (!model->busy()) seenWhenIdle << model->killSwitch();
    });
    model->setKillSwitch(on);
    QVERIFY(model->busy());
    QCOMPARE(model->message(), on ? QStringLiteral("Включение Kill Switch…") : QStringLiteral("Выключение Kill Switch…"));
    QCOMPARE(helper().logLines(), QStringList{"Команда: " + action});
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.at(0).at(0).toString(), action);
    QVERIFY(settle());

    QVERIFY(!model->busy());
    QCOMPARE(seenWhenIdle, QList<bool>{atEnd});
    QCOMPARE(helper().calls(), (QStringList{action, "status"}));
    QCOMPARE(helper().logLines(), (QStringList{"Команда: " + action, logLine}));
    QCOMPARE(model->lastActionError(), error);
    QCOMPARE(model->message(), error);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), action);
    QCOMPARE(finished.at(0).at(1).toBool(), error.isEmpty());
    QCOMPARE(finished.at(0).at(2).toString(), error);
    QCOMPARE(model->killSwitch(), final);
  }

  // The setting and the held-back sentence come from the last status; a
  // Mac without the key, or no status at all, has the switch off.
  void killSwitchFollowsTheStatus_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QString>("label");

    const QString held = QStringLiteral("Kill Switch: трафик заблокирован до подключения или отключения");
    QTest::newRow("off") << kDown << false << "" << "Отключено";
    QTest::newRow("on, held back") << kDownHeld << true << held << "Отключено, трафик заблокирован";
    QTest::newRow("on, connected")
        << QByteArray(R"({"ok": true, "status": "connected", "interface": "utun4", "kill_switch": true})") << true << ""
        << "Подключено";
    QTest::newRow("no answer") << QByteArray("helper не установлен или не запущен: EOF") << false << "" << "Отключено";
    // pf no longer holds the block: said, but the traffic is not called
    // held back.
    const QString lapsed = QStringLiteral("Kill Switch: блокировка сейчас не действует и будет восстановлена");
    QTest::newRow("on, block lapsed")
        << QJsonDocument(QJsonObject{{"ok", true}, {"status", "disconnected"}, {"kill_switch", true},
                                     {"block_lapsed", lapsed}})
               .toJson()
        << true << lapsed << "Отключено";
  }

  void killSwitchFollowsTheStatus() {
    QFETCH(QByteArray, status);
    QFETCH(bool, on);
    QFETCH(QString, blocked);
    QFETCH(QString, label);
    helper().answer("status", status, status.startsWith('{') ? 0 : 1);
    helper().answer("exclude list", kListOne);
    VPNModel* model = start();
    QVERIFY(settle());
    QCOMPARE(model->killSwitch(), on);
    QCOMPARE(model->blocked(), blocked);
    QCOMPARE(model->label(), label);
  }

  // The switch and the tunnel's actions share one busy state: neither starts
  // while the other runs, nor without the helper.
  void killSwitchWaitsForOtherActions() {
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    Answer slow;
    slow.out = kDown;
    slow.gate = helper().gate("disconnect");
    helper().answer("disconnect", slow);
    Answer slowSwitch;
    slowSwitch.out = kDownHeld;
    slowSwitch.gate = helper().gate("switch");
    helper().answer("killswitch on", slowSwitch);
    VPNModel* model = start();
    QVERIFY(settle());
    helper().clearCalls();

    model->perform("disconnect");
    model->setKillSwitch(true);
    helper().open(slow.gate);
    QVERIFY(settle());
    model->setKillSwitch(true);
    model->perform("disconnect");
    model->setKillSwitch(false);
    helper().open(slowSwitch.gate);
    QVERIFY(settle());
    QCOMPARE(helper().calls(), (QStringList{"disconnect", "status", "killswitch on", "status"}));

    helper().uninstall();
    model->refresh();
    QVERIFY(settle());
    helper().clearCalls();
    model->setKillSwitch(false);
    QVERIFY(settle());
    QVERIFY(helper().calls().isEmpty());
  }

  // ---- site exceptions ----------------------------------------------------

  void updateException_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("list");  // after the completion; the list query that follows fails
    QTest::addColumn<QString>("result");

    const QByteArray savedInactive = R"({"ok": true, "exceptions": [
        {"domain": "example.com", "active": true}, {"domain": "site.ru", "active": false}]})";
    QTest::newRow("saved, inactive, no entry error") << "add" << "Site.RU" << answer(savedInactive, 0) << kSiteSaved
                                                     << "example.com:active,site.ru:inactive" << "успех";
    QTest::newRow("typed as an address: no entry matches")
        << "add" << "https://Site.RU/" << answer(savedInactive, 0) << "" << "example.com:active,site.ru:inactive"
        << "успех";
    QTest::newRow("inactive with its own error")
        << "add" << "site.ru"
        << answer(R"({"ok": true, "exceptions": [{"domain": "site.ru", "active": false, "error": "нет адресов"}]})", 0)
        << "нет адресов" << "site.ru:inactive" << "успех";
    QTest::newRow("inactive entry overrides the response error")
        << "add" << "site.ru"
        << answer(R"({"ok": true, "error": "общая ошибка", "exceptions": [{"domain": "site.ru", "active": false}]})",
                  0)
        << kSiteSaved << "site.ru:inactive" << "успех";
    QTest::newRow("active: the response error")
        << "add" << "site.ru"
        << answer(R"({"ok": true, "error": "общая ошибка", "exceptions": [{"domain": "site.ru", "active": true}]})",
                  0)
        << "общая ошибка" << "site.ru:active" << "успех";
    QTest::newRow("refused: list kept")
        << "add" << "bad..name" << answer(R"({"ok": false, "error": "неверное имя сайта"})", 1)
        << "неверное имя сайта" << "example.com:active" << "ошибка";
    QTest::newRow("removed") << "remove" << "example.com" << answer(R"({"ok": true, "exceptions": []})", 0) << ""
                             << "" << "успех";
    QTest::newRow("exit 0, undecodable") << "remove" << "example.com" << answer("готово", 0) << ""
                                         << "example.com:active" << "успех";
    QTest::newRow("exit 1, undecodable: trimmed")
        << "add" << "a.ru" << answer("", 1, "\n  helper не установлен или не запущен: EOF \n")
        << "helper не установлен или не запущен: EOF" << "example.com:active" << "ошибка";
  }

  void updateException() {
    QFETCH(QString, action);
    QFETCH(QString, domain);
    QFETCH(Answer, answer);
    QFETCH(QString, message);
    QFETCH(QString, list);
    QFETCH(QString, result);
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    helper().answer("exclude " + action + " " + domain, answer);
    VPNModel* model = start();
    QVERIFY(settle());
    helper().answer("exclude list", "", 1);  // keeps what the completion set
    helper().clearCalls();

    Recorder rec(*model);
    model->updateException(action, domain);
    QVERIFY(model->exceptionBusy());
    QCOMPARE(rec.values("exceptionMessage"), QStringList{""});
    QVERIFY(settle());

    QVERIFY(!model->exceptionBusy());
    QCOMPARE(model->exceptionMessage(), message);
    QCOMPARE(Recorder::show(model->exceptions()), list);
    QCOMPARE(helper().logLines(), QStringList{"Исключение сайта: " + action + ", результат " + result});
    QCOMPARE(helper().calls(), (QStringList{"exclude " + action + " " + domain, "exclude list"}));
  }

  // The busy flag only informs the interface: a second edit still runs.
  void exceptionEditsOverlap() {
    helper().answer("status", kDown);
    helper().answer("exclude list", kListOne);
    Answer slow;
    slow.out = R"({"ok": true, "exceptions": [{"domain": "a.ru", "active": true}]})";
    slow.gate = helper().gate("a");
    helper().answer("exclude add a.ru", slow);
    helper().answer("exclude add b.ru", R"({"ok": true, "exceptions": [{"domain": "b.ru", "active": true}]})");
    VPNModel* model = start();
    QVERIFY(settle());
    model->updateException("add", "a.ru");
    model->updateException("add", "b.ru");
    QVERIFY(QTest::qWaitFor([&] { return !model->exceptionBusy(); }, 20000));  // b finished first
    helper().open(slow.gate);
    QVERIFY(settle());
    QCOMPARE(helper().count("exclude add a.ru"), 1);
    QCOMPARE(helper().count("exclude add b.ru"), 1);
    QCOMPARE(helper().logLines().size(), 2);
  }
};

}  // namespace qv

QTEST_GUILESS_MAIN(qv::VPNModelTest)
#include "vpn_model_test.moc"
