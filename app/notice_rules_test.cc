#include "notice_rules.h"

#include <QHash>
#include <QTest>

#include "status_presentation.h"

namespace qv {
namespace {

// What the helper prints for each state (its status answers, as they come
// from the command line), and for "no state" an answer without one; "no
// answer" is a run whose output was no answer at all (the helper missing,
// its output unreadable, its wait for the service over).
const QHash<QString, QString> kAnswers = {
    {"connected", R"({"ok": true, "status": "connected", "interface": "utun4", "last_handshake": 1799999980})"},
    {"reconnecting", R"({"ok": true, "status": "reconnecting", "interface": "utun4", "last_handshake": 1799999700})"},
    {"connecting", R"({"ok": true, "status": "connecting", "interface": "utun4"})"},
    {"error", R"({"ok": false, "status": "error", "error": "IPv4-маршрут больше не ведёт в VPN"})"},
    {"disconnected", R"({"ok": true, "status": "disconnected"})"},
    {"no state", R"({"ok": false, "error": "повреждён журнал состояния"})"},
    // Down for other reasons: none given, one of two lines, one that
    // starts with a profile key's name.
    {"no reason", R"({"ok": false, "status": "error"})"},
    {"two lines", R"({"ok": false, "status": "error", "error": "движок не отвечает\nподробности в журнале"})"},
    {"capitals", R"({"ok": false, "status": "error", "error": "PrivateKey в профиле не подходит к серверу"})"},
};

// One repair by the helper's supervisor as the app's polls see it: the
// tunnel found broken, taken down, started again, its first handshake.
QStringList repairs(int count) {
  QStringList steps;
  for (int i = 0; i < count; ++i) steps << "error" << "disconnected" << "reconnecting" << "connected";
  return steps;
}

// `count` statuses of one state.
QStringList times(const QString& step, int count) { return QStringList(count, step); }

// The steps `count` times over.
QStringList repeated(const QStringList& steps, int count) {
  QStringList all;
  for (int i = 0; i < count; ++i) all << steps;
  return all;
}

// The drop names the helper's reason (kAnswers' "error").
const QString kDrop = QStringLiteral("Туннель прервался: IPv4-маршрут больше не ведёт в VPN");
const QString kRestored = QStringLiteral("Туннель восстановлен");
const QString kStale = QStringLiteral("Нет рукопожатия с сервером больше 3 минут");

QString joined(const QStringList& list) { return list.join(" / "); }

}  // namespace

class NoticeRulesTest : public QObject {
  Q_OBJECT

 private slots:
  // Each step, 3 s after the one before unless said otherwise:
  //   a state word or "no state" (the helper's answer, see kAnswers),
  //   "no answer" (no status at all),
  //   "+" (the user starts an action), "ok"/"fail"/"fail unseen" (it ends;
  //   "fail unseen": with no window of the app seen),
  //   "sleep" (the next status comes 10 minutes later),
  //   "every N s" (the statuses after it come N seconds apart).
  // The notices, in order, joined by " / ".
  void notices_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("told");
    QTest::newRow("the first status after the start: nothing") << QStringList{"connected"} << "";
    QTest::newRow("found down at the start: nothing") << QStringList{"error", "error"} << "";
    QTest::newRow("a drop, once") << QStringList{"connected", "connected", "error", "error", "error"} << kDrop;
    QTest::newRow("a drop to disconnected")
        << QStringList{"connected", "disconnected"} << "Туннель прервался: Отключено";
    QTest::newRow("a drop and the supervisor's repair")
        << QStringList{"connected", "connected"} + repairs(1) + times("connected", 3) << joined({kDrop, kRestored});
    QTest::newRow("the user's disconnect: nothing")
        << QStringList{"connected", "+", "connected", "ok", "disconnected", "disconnected"} << "";
    QTest::newRow("the user's connect after a drop: no restored notice")
        << QStringList{"connected", "error", "+", "error", "ok", "connecting", "reconnecting", "connected"} << kDrop;
    QTest::newRow("after the user's action the rules apply again")
        << QStringList{"disconnected", "+", "ok", "connected", "connected", "disconnected"}
        << "Туннель прервался: Отключено";
    QTest::newRow("a failed action with a window seen: nothing")
        << QStringList{"disconnected", "+", "fail", "disconnected"} << "";
    QTest::newRow("a failed action while the window is minimised: its error")
        << QStringList{"disconnected", "+", "fail unseen", "disconnected"}
        << "Не удалось подключиться: Сбой подключения";
    QTest::newRow("waking from sleep: the state found is no change")
        << QStringList{"connected", "connected", "sleep", "disconnected", "disconnected"} << "";
    QTest::newRow("a drop after waking is told") << QStringList{"connected", "sleep", "connected", "error"} << kDrop;

    // The helper not answering is no state of the tunnel.
    QTest::newRow("unknown between connected ones: nothing")
        << QStringList{"connected", "no answer", "connected", "no state", "no answer", "connected"} << "";
    QTest::newRow("unknown does not end a connected run; the next state does")
        << QStringList{"connected", "no answer", "no answer", "error", "no answer", "connected"}
        << joined({kDrop, kRestored});
    QTest::newRow("unknown first: the first known state is the one found")
        << QStringList{"no answer", "connected", "connected"} << "";
    QTest::newRow("unknown during the user's action: the first known state after it is found")
        << QStringList{"connected", "+", "ok", "no answer", "disconnected", "disconnected"} << "";

    // The helper says "reconnecting" once the handshake is 3 minutes old.
    QTest::newRow("connected, reconnecting, connected: the handshake notice, no drop")
        << QStringList{"connected", "reconnecting", "reconnecting", "reconnecting", "connected", "connected"} << kStale;
    QTest::newRow("a stale handshake again within 5 minutes is gathered")
        << QStringList{"connected", "reconnecting", "connected", "reconnecting"} << kStale;
    QTest::newRow("a stale handshake more than 5 minutes after the last is told")
        << QStringList{"connected", "reconnecting"} + times("connected", 100) + QStringList{"reconnecting"}
        << joined({kStale, kStale});
    QTest::newRow("unknown between connected and reconnecting")
        << QStringList{"connected", "no answer", "reconnecting"} << kStale;
    QTest::newRow("reconnecting at the start: a state found")
        << QStringList{"reconnecting", "reconnecting", "connected", "reconnecting"} << kStale;
    QTest::newRow("reconnecting, then down: a drop")
        << QStringList{"connected", "reconnecting", "error"} << joined({kStale, kDrop});
    QTest::newRow("connecting after connected is no drop")
        << QStringList{"connected", "connecting", "reconnecting", "connected", "connected"} << "";
    QTest::newRow("a tunnel that never connected does not drop")
        << QStringList{"reconnecting", "reconnecting", "error"} << "";

    // A tunnel that keeps dropping, its supervisor repairing it every time.
    QTest::newRow("a flap of ten cycles: the first drop and repair, then one count")
        << QStringList{"connected", "connected"} + repairs(10) + times("connected", 100)
        << joined({kDrop, kRestored, "Туннель нестабилен: 10 обрывов за 5 минут"});
    QTest::newRow("a flap of fifteen minutes: one count, then nothing")
        << QStringList{"connected"} + repairs(75) + times("connected", 10)
        << joined({kDrop, kRestored, "Туннель нестабилен: 25 обрывов за 5 минут"});
    QTest::newRow("no handshake notice while flapping")
        << QStringList{"connected"} + repairs(2) + QStringList{"reconnecting", "connected"}
        << joined({kDrop, kRestored});
    QTest::newRow("steady again: the next drop is told")
        << QStringList{"connected"} + repairs(3) + times("connected", 100) + QStringList{"error"}
        << joined({kDrop, kRestored, "Туннель нестабилен: 3 обрыва за 5 минут", kDrop});
    QTest::newRow("drops more than 5 minutes apart: each told")
        << QStringList{"connected"} + repairs(1) + times("connected", 100) + repairs(1)
        << joined({kDrop, kRestored, kDrop, kRestored});
    QTest::newRow("a drop without the helper's reason names the state")
        << QStringList{"connected", "no reason"} << "Туннель прервался: Ошибка";
    QTest::newRow("a reason of several lines: its first")
        << QStringList{"connected", "two lines"} << "Туннель прервался: движок не отвечает";
    QTest::newRow("the reason as the helper wrote it")
        << QStringList{"connected", "capitals"} << "Туннель прервался: PrivateKey в профиле не подходит к серверу";

    // A handshake that goes stale and fresh again and again, as a server
    // that answers now and then makes the helper say.
    QTest::newRow("ten stale and fresh cycles 7 s apart: one notice and one count")
        << QStringList{"every 7 s", "connected"} + repeated({"reconnecting", "connected"}, 10) +
               times("connected", 50)
        << joined({kStale, "Связь с сервером нестабильна: рукопожатие запаздывало 10 раз за 5 минут"});
    QTest::newRow("stale cycles for fifteen minutes: one count, then nothing")
        << QStringList{"every 7 s", "connected"} + repeated({"reconnecting", "connected"}, 65) +
               times("connected", 10)
        << joined({kStale, "Связь с сервером нестабильна: рукопожатие запаздывало 22 раза за 5 минут"});
    QTest::newRow("stale and steady again: the next one is told")
        << QStringList{"every 7 s", "connected"} + repeated({"reconnecting", "connected"}, 3) +
               times("connected", 90) + QStringList{"reconnecting"}
        << joined({kStale, "Связь с сервером нестабильна: рукопожатие запаздывало 3 раза за 5 минут", kStale});
    QTest::newRow("stale while the drops are gathered: not counted")
        << QStringList{"connected"} + repairs(2) + repeated({"reconnecting", "connected"}, 3) +
               times("connected", 100)
        << joined({kDrop, kRestored, "Туннель нестабилен: 2 обрыва за 5 минут"});
    QTest::newRow("a drop while stale handshakes are gathered is told")
        << QStringList{"connected", "reconnecting", "connected", "reconnecting", "connected", "error"}
        << joined({kStale, kDrop});
    QTest::newRow("waking while stale handshakes flap: afresh")
        << QStringList{"connected", "reconnecting", "connected", "sleep", "connected", "reconnecting"}
        << joined({kStale, kStale});

    QTest::newRow("waking while flapping: afresh")
        << QStringList{"connected"} + repairs(2) + QStringList{"sleep", "connected", "error"}
        << joined({kDrop, kRestored, kDrop});
  }

  void notices() {
    QFETCH(QStringList, steps);
    QFETCH(QString, told);
    NoticeRules rules;
    auto at = NoticeRules::Instant{};
    auto gap = std::chrono::seconds(3);
    QStringList all;
    for (const QString& step : steps) {
      if (step.startsWith("every ")) {
        gap = std::chrono::seconds(step.section(' ', 1, 1).toInt());
      } else if (step == "+") {
        rules.actionStarted();
      } else if (step == "ok" || step.startsWith("fail")) {
        all << rules.actionFinished("connect", step == "ok", "Сбой подключения", step != "fail unseen");
      } else if (step == "sleep") {
        at += std::chrono::minutes(10);
      } else {
        at += gap;
        QVERIFY2(step == "no answer" || kAnswers.contains(step), qPrintable(step));
        const auto status = step == "no answer" ? std::nullopt : decodeVPNStatus(kAnswers.value(step));
        QVERIFY(step == "no answer" || status);
        all << rules.status(at, status, statusLabel(status));
      }
    }
    QCOMPARE(all.join(" / "), told);
  }

  // A failed action names it in Russian, then the helper's reason as it is.
  void failedActionTexts_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("connect") << "connect" << "Туннель уже запущен." << "Не удалось подключиться: Туннель уже запущен.";
    QTest::newRow("disconnect") << "disconnect" << "повреждён журнал состояния"
                                << "Не удалось отключиться: повреждён журнал состояния";
    QTest::newRow("an abbreviation keeps its capitals")
        << "connect" << "DNS службы больше не соответствует профилю"
        << "Не удалось подключиться: DNS службы больше не соответствует профилю";
    QTest::newRow("no reason") << "connect" << "  \n" << "Не удалось подключиться.";
    // The helper's text as it wrote it: a key's name, a name of the app's.
    QTest::newRow("a profile key") << "connect" << "Address в профиле не является адресом IPv4/32."
                                   << "Не удалось подключиться: Address в профиле не является адресом IPv4/32.";
    QTest::newRow("a key of mixed case") << "connect" << "PrivateKey не задан в профиле."
                                         << "Не удалось подключиться: PrivateKey не задан в профиле.";
    QTest::newRow("the kill switch's name") << "disconnect" << "Kill Switch не снят: pf не отвечает."
                                            << "Не удалось отключиться: Kill Switch не снят: pf не отвечает.";
    QTest::newRow("kill switch on") << "killswitch on" << "Правила pf не загрузились"
                                    << "Не удалось включить Kill Switch: Правила pf не загрузились";
    QTest::newRow("kill switch off") << "killswitch off" << "pfctl: exit status 1"
                                     << "Не удалось выключить Kill Switch: pfctl: exit status 1";
  }

  void failedActionTexts() {
    QFETCH(QString, action);
    QFETCH(QString, error);
    QFETCH(QString, text);
    NoticeRules rules;
    rules.actionStarted();
    QCOMPARE(rules.actionFinished(action, false, error, false), QStringList{text});
    rules.actionStarted();
    QCOMPARE(rules.actionFinished(action, true, QString(), false), QStringList{});
  }
};

}  // namespace qv

QTEST_MAIN(qv::NoticeRulesTest)
#include "notice_rules_test.moc"
