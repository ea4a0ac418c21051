#include "traffic_series.h"

#include <QTest>
#include <limits>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Instant = TrafficSeries::Instant;

struct Poll {
  double at;  // seconds from the start
  const char* state;  // "connected", "disconnected", ...
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
  const char* since = "t1";
};

std::optional<VPNStatus> statusOf(const Poll& p) {
  VPNStatus s;
  s.ok = true;
  s.status = QString::fromLatin1(p.state);
  s.interface = QStringLiteral("utun4");
  s.connectedSince = QString::fromLatin1(p.since);
  s.rx = p.rx;
  s.tx = p.tx;
  return s;
}

Instant at(double seconds) {
  return Instant{} + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

class TrafficSeriesTest : public QObject {
  Q_OBJECT

 private slots:
  // Each case: the polls, the rates kept (rx/tx; "|" marks a point that
  // starts a run, with no line from the one before), and the current rates
  // after the last poll.
  void series_data() {
    QTest::addColumn<QList<Poll>>("polls");
    QTest::addColumn<QString>("history");
    QTest::addColumn<QString>("current");
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();

    QTest::newRow("steady traffic") << QList<Poll>{{0, "connected", 0, 0}, {3, "connected", 3000, 300},
                                                   {6, "connected", 6000, 600}}
                                    << "|1000/100 1000/100" << "1000/100";
    QTest::newRow("idle") << QList<Poll>{{0, "connected", 500, 500}, {3, "connected", 500, 500}}
                          << "|0/0" << "0/0";
    QTest::newRow("counter reset: a new series, no negative rate")
        << QList<Poll>{{0, "connected", 9000, 900}, {3, "connected", 12000, 1200}, {6, "connected", 30, 3},
                       {9, "connected", 3030, 303}}
        << "|1000/100 |1000/100" << "1000/100";
    QTest::newRow("missed polls: a gap breaks the series")
        << QList<Poll>{{0, "connected", 0, 0}, {3, "connected", 300, 300}, {30, "connected", 900000, 900000},
                       {33, "connected", 900300, 900300}}
        << "|100/100 |100/100" << "100/100";
    QTest::newRow("wrap near 2^64: no spike")
        << QList<Poll>{{0, "connected", top - 3000, 0}, {3, "connected", top, 300}, {6, "connected", 2999, 600},
                       {9, "connected", 5999, 900}}
        << "|1000/100 |1000/100" << "1000/100";
    QTest::newRow("disconnect in the middle")
        << QList<Poll>{{0, "connected", 0, 0}, {3, "connected", 300, 0}, {6, "disconnected", 0, 0},
                       {9, "connected", 0, 0, "t2"}, {12, "connected", 600, 0, "t2"}}
        << "|100/0 |200/0" << "200/0";
    QTest::newRow("disconnected at the end: no current rate")
        << QList<Poll>{{0, "connected", 0, 0}, {3, "connected", 300, 0}, {6, "disconnected", 0, 0}} << "|100/0"
        << "none";
    QTest::newRow("a reconnect with the same counters: a new series")
        << QList<Poll>{{0, "connected", 0, 0}, {3, "connected", 300, 0}, {6, "connected", 600, 0, "t2"}}
        << "|100/0" << "none";
    QTest::newRow("a status right after another is skipped")
        << QList<Poll>{{0, "connected", 0, 0}, {0.2, "connected", 5000, 0}, {3, "connected", 300, 0}}
        << "|100/0" << "100/0";
    QTest::newRow("older than five minutes is dropped")
        << QList<Poll>{{0, "connected", 0, 0}, {3, "connected", 300, 0}, {6, "connected", 600, 0},
                       {304, "connected", 600, 0}, {307, "connected", 900, 0}}
        << "|100/0" << "100/0";
  }

  void series() {
    QFETCH(QList<Poll>, polls);
    QFETCH(QString, history);
    QFETCH(QString, current);
    TrafficSeries s;
    for (const Poll& p : polls) s.add(at(p.at), statusOf(p));
    auto show = [](const TrafficRates& r) { return QString::number(r.rx) + "/" + QString::number(r.tx); };
    QStringList kept;
    for (const auto& point : s.history()) kept << (point.startsRun ? "|" : "") + show(point.rates);
    QCOMPARE(kept.join(' '), history);
    QCOMPARE(s.current() ? show(*s.current()) : QStringLiteral("none"), current);
  }
};

}  // namespace qv

QTEST_MAIN(qv::TrafficSeriesTest)
#include "traffic_series_test.moc"
