#include "status_presentation.h"

#include <QTest>

namespace qv {
namespace {

// Test data: an absent optional string is written as this marker.
const QString kAbsent = QStringLiteral("<absent>");

std::optional<QString> opt(const QString& s) {
  if (s == kAbsent) return std::nullopt;
  return s;
}

}  // namespace

class StatusPresentationTest : public QObject {
  Q_OBJECT

 private slots:
  void action_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("connectedSince");
    QTest::addColumn<QString>("expected");

    const QString A = kAbsent;
    const QString since = QStringLiteral("2024-05-01T15:34:56+03:00");
    QTest::newRow("nothing known") << A << A << A << A;
    QTest::newRow("disconnected") << "disconnected" << A << A << "connect";
    QTest::newRow("disconnected, empty fields") << "disconnected" << "" << "" << "connect";
    QTest::newRow("disconnected with a tunnel left behind") << "disconnected" << "utun4" << A << "disconnect";
    QTest::newRow("disconnected with a start time") << "disconnected" << A << since << "disconnect";
    QTest::newRow("connected") << "connected" << "utun4" << since << "disconnect";
    QTest::newRow("connected, no details") << "connected" << A << A << "disconnect";
    QTest::newRow("connecting") << "connecting" << A << A << "disconnect";
    QTest::newRow("reconnecting") << "reconnecting" << A << A << "disconnect";
    QTest::newRow("error alone") << "error" << A << A << A;
    QTest::newRow("error with an interface") << "error" << "utun4" << A << "disconnect";
    QTest::newRow("error with an empty interface") << "error" << "" << A << A;
    QTest::newRow("state in another case") << "Connected" << A << A << A;
    QTest::newRow("Disconnected in another case") << "Disconnected" << A << A << A;
    QTest::newRow("unknown state with a start time") << "paused" << A << since << "disconnect";
    QTest::newRow("no state, interface only") << A << "utun9" << A << "disconnect";
  }

  void action() {
    QFETCH(QString, status);
    QFETCH(QString, interface);
    QFETCH(QString, connectedSince);
    QFETCH(QString, expected);
    QCOMPARE(ConnectionControls::action(opt(status), opt(interface), opt(connectedSince)), opt(expected));

    // The model's primary action is the same rule on its status's fields.
    VPNStatus s;
    s.status = opt(status);
    s.interface = opt(interface);
    s.connectedSince = opt(connectedSince);
    QCOMPARE(primaryAction(s), opt(expected));
  }

  void labelAndSymbol_data() {
    QTest::addColumn<bool>("hasStatus");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("blocked");  // the kill switch's "blocked" sentence

    const QString A = kAbsent;
    const QString held = QStringLiteral("Kill Switch: трафик заблокирован до подключения или отключения");

    QTest::newRow("no status") << false << kAbsent << "Отключено" << "lock.shield" << A;
    QTest::newRow("no state word") << true << kAbsent << "Отключено" << "lock.shield" << A;
    QTest::newRow("connected") << true << "connected" << "Подключено" << "lock.shield.fill" << A;
    QTest::newRow("connecting") << true << "connecting" << "Подключение" << "lock.shield" << A;
    QTest::newRow("reconnecting") << true << "reconnecting" << "Переподключение" << "lock.shield" << A;
    QTest::newRow("error") << true << "error" << "Ошибка" << "lock.shield" << A;
    QTest::newRow("disconnected") << true << "disconnected" << "Отключено" << "lock.shield" << A;
    QTest::newRow("another case") << true << "Connected" << "Отключено" << "lock.shield" << A;
    QTest::newRow("empty state") << true << "" << "Отключено" << "lock.shield" << A;
    QTest::newRow("unknown state") << true << "paused" << "Отключено" << "lock.shield" << A;
    // Held back by the kill switch: told apart from a plain disconnected Mac
    // only when the tunnel is down.
    const QString blockedLabel = QStringLiteral("Отключено, трафик заблокирован");
    QTest::newRow("disconnected, blocked") << true << "disconnected" << blockedLabel << "lock.shield" << held;
    QTest::newRow("error, blocked") << true << "error" << blockedLabel << "lock.shield" << held;
    QTest::newRow("disconnected, empty blocked") << true << "disconnected" << "Отключено" << "lock.shield" << "";
    QTest::newRow("connected, blocked") << true << "connected" << "Подключено" << "lock.shield.fill" << held;
    QTest::newRow("reconnecting, blocked") << true << "reconnecting" << "Переподключение" << "lock.shield" << held;
    QTest::newRow("connecting, blocked") << true << "connecting" << "Подключение" << "lock.shield" << held;
    QTest::newRow("no state word, blocked") << true << A << "Отключено" << "lock.shield" << held;
  }

  void labelAndSymbol() {
    QFETCH(bool, hasStatus);
    QFETCH(QString, state);
    QFETCH(QString, label);
    QFETCH(QString, symbol);
    QFETCH(QString, blocked);
    std::optional<VPNStatus> status;
    if (hasStatus) {
      status = VPNStatus{};
      status->status = opt(state);
      status->blocked = opt(blocked);
    }
    QCOMPARE(statusLabel(status), label);
    QCOMPARE(statusSymbol(status), symbol);
  }

  // A block pf no longer holds is told, and can be lifted, but the traffic
  // is not called held back.
  void blockTextAndLift_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QString>("lapsed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("lift");

    const QString A = kAbsent;
    const QString held = QStringLiteral("Kill Switch: трафик заблокирован до подключения или отключения");
    const QString gone = QStringLiteral("Kill Switch: блокировка сейчас не действует и будет восстановлена");
    QTest::newRow("no block") << "disconnected" << A << A << "" << "Отключено" << false;
    QTest::newRow("held") << "disconnected" << held << A << held << "Отключено, трафик заблокирован" << true;
    QTest::newRow("lapsed") << "disconnected" << A << gone << gone << "Отключено" << true;
    QTest::newRow("lapsed, error") << "error" << A << gone << gone << "Ошибка" << true;
    QTest::newRow("lapsed, connected") << "connected" << A << gone << gone << "Подключено" << false;
    QTest::newRow("empty lapsed") << "disconnected" << A << "" << "" << "Отключено" << false;
  }

  void blockTextAndLift() {
    QFETCH(QString, state);
    QFETCH(QString, blocked);
    QFETCH(QString, lapsed);
    QFETCH(QString, text);
    QFETCH(QString, label);
    QFETCH(bool, lift);
    VPNStatus s;
    s.status = opt(state);
    s.blocked = opt(blocked);
    s.blockLapsed = opt(lapsed);
    QCOMPARE(blockText(s), text);
    QCOMPARE(statusLabel(s), label);
    QCOMPARE(liftBlockOffered(s), lift);
  }

  void noStatusOffersNoAction() { QCOMPARE(primaryAction(std::nullopt), std::optional<QString>()); }
};

}  // namespace qv

QTEST_GUILESS_MAIN(qv::StatusPresentationTest)
#include "status_presentation_test.moc"
