#include "notice_rules.h"

#include <QTest>

namespace qv {

class NoticeRulesTest : public QObject {
  Q_OBJECT

 private slots:
  // Each step, 3 s after the one before unless said otherwise:
  //   a state word ("connected", "disconnected", "error", "connecting"),
  //   "stale" (connected, last handshake 4 minutes ago),
  //   "+" (the user starts an action), "ok"/"fail"/"fail hidden" (it ends),
  //   "sleep" (the next status comes 10 minutes later).
  // The notices, in order, joined by " / ".
  void notices_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("notices");
    const QString drop = QStringLiteral("Туннель прервался: ");
    QTest::newRow("the first status after the start: nothing") << QStringList{"connected"} << "";
    QTest::newRow("found down at the start: nothing") << QStringList{"error", "error"} << "";
    QTest::newRow("a drop, once") << QStringList{"connected", "connected", "error", "error", "error"}
                                  << drop + "error";
    QTest::newRow("a drop and the supervisor's repair")
        << QStringList{"connected", "connecting", "connecting", "connected", "connected"}
        << drop + "connecting / Туннель восстановлен";
    QTest::newRow("the user's disconnect: nothing")
        << QStringList{"connected", "+", "connected", "ok", "disconnected", "disconnected"} << "";
    QTest::newRow("the user's connect after a drop: no restored notice")
        << QStringList{"connected", "error", "+", "error", "ok", "connected", "connected"} << drop + "error";
    QTest::newRow("after the user's action the rules apply again")
        << QStringList{"disconnected", "+", "ok", "connected", "connected", "disconnected"} << drop + "disconnected";
    QTest::newRow("a failed action with the window shown: nothing")
        << QStringList{"disconnected", "+", "fail", "disconnected"} << "";
    QTest::newRow("a failed action with no window: its error")
        << QStringList{"disconnected", "+", "fail hidden", "disconnected"} << "сбой подключения";
    QTest::newRow("waking from sleep: the state found is no change")
        << QStringList{"connected", "connected", "sleep", "disconnected", "disconnected"} << "";
    QTest::newRow("a drop after waking is told")
        << QStringList{"connected", "sleep", "connected", "disconnected"} << drop + "disconnected";
    QTest::newRow("no handshake for 3 minutes, once")
        << QStringList{"connected", "stale", "stale", "stale"} << "Нет рукопожатия с сервером больше 3 минут";
    QTest::newRow("a fresh handshake re-arms it")
        << QStringList{"connected", "stale", "connected", "stale"}
        << "Нет рукопожатия с сервером больше 3 минут / Нет рукопожатия с сервером больше 3 минут";
    QTest::newRow("stale at the start: a state found") << QStringList{"stale", "stale"} << "";
  }

  void notices() {
    QFETCH(QStringList, steps);
    QFETCH(QString, notices);
    NoticeRules rules;
    const std::int64_t now = 1'800'000'000;
    auto at = NoticeRules::Instant{};
    QStringList told;
    for (const QString& step : steps) {
      if (step == "+") {
        rules.actionStarted();
      } else if (step.startsWith("ok") || step.startsWith("fail")) {
        told << rules.actionFinished("connect", step == "ok", "сбой подключения", step != "fail hidden");
      } else if (step == "sleep") {
        at += std::chrono::minutes(10);
      } else {
        at += std::chrono::seconds(3);
        VPNStatus s;
        s.ok = true;
        s.status = step == "stale" ? QStringLiteral("connected") : step;
        s.lastHandshake = step == "stale" ? now - 240 : now - 20;
        told << rules.status(at, now, s, *s.status);
      }
    }
    QCOMPARE(told.join(" / "), notices);
  }
};

}  // namespace qv

QTEST_MAIN(qv::NoticeRulesTest)
#include "notice_rules_test.moc"
