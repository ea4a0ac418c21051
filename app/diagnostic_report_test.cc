/*
 * Checks reports as whole texts: an input is built, in some tests changed in a few fields, passed
 * to `diagnosticReport`, and the result searched for text that must or must not be there. The
 * input from `connected` carries keys or profile lines in its error, exceptions, doctor text and
 * log, so a report that merely copied its sources would fail. The data-driven tests vary one thing
 * at a time: addresses, key ending, log length or handshake time.
 */
#include "diagnostic_report.h"

#include <QTest>

namespace qv {
namespace {

// A profile with known keys; none of its lines or keys may reach a report,
// even when a source held them.
const QString kProfile = QStringLiteral(
    "[Interface]\n"
    "PrivateKey = c2BgkgI3LKEqgFTylHXtp7U6UZ7eCLXppUL0dC34q59=\n"
    "Address = 10.8.0.2/32\n"
    "DNS = 10.8.0.1\n"
    "Jc = 4\n"
    "H1 = 1234567\n"
    "[Peer]\n"
    "PublicKey = cHVibGljLWtleS1vZi10aGUtc2VydmVyLTMyLWJ5dGU=\n"
    "PresharedKey = cHJlc2hhcmVkLWtleS1vZi10aGlydHktdHdvLWI0PT0=\n"
    "Endpoint = 203.0.113.10:51820\n");
const QStringList kKeys = {"c2BgkgI3LKEqgFTylHXtp7U6UZ7eCLXppUL0dC34q59=",
                           "cHVibGljLWtleS1vZi10aGUtc2VydmVyLTMyLWJ5dGU=",
                           "cHJlc2hhcmVkLWtleS1vZi10aGlydHktdHdvLWI0PT0="};

// Each call builds a fresh input with the status set, so tests may change their copy and write
// through `in.status->` without a check.
ReportInput connected() {
  ReportInput in;
  in.appVersion = "0.9.0";
  in.helperVersion = "0.9.0";
  in.systemVersion = "macOS 14.4.1";
  in.at = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  VPNStatus s;
  s.ok = true;
  s.status = "connected";
  s.interface = "utun4";
  s.endpoint = "203.0.113.10:51820";
  s.dns = "10.8.0.1";
  s.mtu = 1380;
  s.lastHandshake = 1'800'000'000 - 42;
  s.rx = 123456;
  s.tx = 7890;
  // A helper's error of two lines, the second a profile line.
  s.error = "движок не запустился:\nPrivateKey = " + kKeys[0];
  in.status = s;
  in.label = "Подключено";
  in.externalIP = "198.51.100.23";
  // An active exception shows its address count, here 1; the waiting ones show an error. The last
  // error mixes CRLF and LF breaks, and its middle line is a profile line, so the first and third
  // remain.
  in.exceptions = {{"example.com", QStringList{"93.184.216.34"}, true, std::nullopt},
                   {"private-only.test", std::nullopt, false, QString("DNS не вернул допустимый публичный IPv4")},
                   {"two-lines.test", std::nullopt, false, QString("первая строка\r\nJc = 4\nвторая строка")}};
  // A source that leaked what it never should: the profile itself.
  in.doctor = "macOS: 14.4.1; профиль: есть; helper socket: есть\n" + kProfile;
  // Minutes 00 to 29, and the key line after them makes 31 entries. The last 20 are then minutes
  // 11 to 29 plus the key line, so 10:29 is shown and 10:09 is not.
  for (int i = 0; i < 30; ++i) in.logTail << QString("2026-12-15T10:%1:00Z Команда: connect").arg(i, 2, 10, QChar('0'));
  in.logTail << "ключ " + kKeys[0];
  return in;
}

}  // namespace

class DiagnosticReportTest : public QObject {
  Q_OBJECT

 private slots:
  void contents_data() {
    QTest::addColumn<bool>("withAddresses");
    QTest::newRow("with addresses") << true;
    QTest::newRow("without addresses") << false;
  }

  void contents() {
    QFETCH(bool, withAddresses);
    const QString report = diagnosticReport(connected(), withAddresses);
    for (const QString& key : kKeys) QVERIFY2(!report.contains(key), qPrintable(key));
    for (const QString& line : kProfile.split('\n', Qt::SkipEmptyParts)) {
      QVERIFY2(!report.contains(line), qPrintable(line));
    }
    for (const char* expected :
         {"Приложение: 0.9.0", "Помощник: 0.9.0", "Система: macOS 14.4.1", "Состояние: Подключено (connected)",
          "Ошибка: движок не запустился:\n", "  two-lines.test: ожидает; ошибка: первая строка\n    вторая строка\n",
          "Журнал (последние 20 строк):\n",
          "Интерфейс: utun4", "MTU: 1380", "DNS: 10.8.0.1", "Последнее рукопожатие: 42 с назад",
          "Получено, байт: 123456", "Отправлено, байт: 7890", "  example.com: напрямую, 1 IPv4",
          "  private-only.test: ожидает; ошибка: DNS не вернул допустимый публичный IPv4",
          "  macOS: 14.4.1; профиль: есть; helper socket: есть", "  2026-12-15T10:29:00Z Команда: connect",
          "  ключ [ключ скрыт]"}) {
      QVERIFY2(report.contains(QString::fromUtf8(expected)), qPrintable(QString::fromUtf8(expected) + "\n---\n" + report));
    }
    QVERIFY(!report.contains("10:09:00Z"));  // the last 20 lines of the log only
    QVERIFY(!report.contains("macOS: macOS"));
    QVERIFY(!report.contains("Jc"));
    QVERIFY(!report.contains("PrivateKey"));
    // Compared with the flag, so each address must be present with addresses and absent without
    // them.
    QCOMPARE(report.contains("203.0.113.10"), withAddresses);
    QCOMPARE(report.contains("198.51.100.23"), withAddresses);
    QCOMPARE(report.contains("Сервер: 203.0.113.10:51820"), withAddresses);
  }

  // A key is hidden whatever the unused bits of its last character: a
  // lenient decoder reads the same 32 bytes from each of these.
  void keysWhateverTheirPaddingBits_data() {
    QTest::addColumn<QString>("key");
    // 43 characters carry 258 bits and a key has 256, so the last character has two to spare. "8",
    // "9", "+" and "/" stand for 60 to 63, which differ in just those two bits.
    for (const char* key : {"c2BgkgI3LKEqgFTylHXtp7U6UZ7eCLXppUL0dC34q59=", "c2VjcmV0LXByaXZhdGUta2V5LW9mLXRoaXJ0eS10d29=",
                            "c2VjcmV0LXByaXZhdGUta2V5LW9mLXRoaXJ0eS10d2+=", "c2VjcmV0LXByaXZhdGUta2V5LW9mLXRoaXJ0eS10d2/="}) {
      QTest::newRow(key) << QString::fromLatin1(key);
    }
  }

  void keysWhateverTheirPaddingBits() {
    QFETCH(QString, key);
    ReportInput in = connected();
    in.status->error = "ключ: " + key;
    in.exceptions = {{"example.com", std::nullopt, false, "сбой " + key}};
    in.doctor = "приватный ключ " + key + "\n";
    in.logTail = {"2026-12-15T10:00:00Z Ошибка connect: " + key};
    const QString report = diagnosticReport(in, true);
    QVERIFY2(!report.contains(key), qPrintable(report));
    // One key each in the error, the exception, the doctor text and the log. The words before each
    // key keep its line from reading as a profile line, so the line stays and the key in it is
    // masked.
    QCOMPARE(report.count("[ключ скрыт]"), 4);
  }

  // The log's heading counts the lines it shows.
  void logHeading_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("heading");
    QTest::newRow("none") << 0 << "Журнал: записей нет\n";
    QTest::newRow("one") << 1 << "Журнал (последняя строка):\n";
    QTest::newRow("three") << 3 << "Журнал (последние 3 строки):\n";
    QTest::newRow("five") << 5 << "Журнал (последние 5 строк):\n";
    // 31 entries would take "строка" while 20 take "строк", so the word must follow the count
    // shown, not the count given.
    QTest::newRow("more than are shown") << 31 << "Журнал (последние 20 строк):\n";
  }

  void logHeading() {
    QFETCH(int, lines);
    QFETCH(QString, heading);
    ReportInput in = connected();
    in.logTail.clear();
    for (int i = 0; i < lines; ++i) in.logTail << QString("2026-12-15T10:%1:00Z Команда: connect").arg(i, 2, 10, QChar('0'));
    const QString report = diagnosticReport(in, true);
    QVERIFY2(report.contains("\n\n" + heading), qPrintable(report));
    QCOMPARE(report.count("Команда: connect"), std::min(lines, kReportLogLines));
  }

  // The handshake's age from the report's time; never a negative one.
  void handshakeAge_data() {
    QTest::addColumn<qint64>("lastHandshake");  // seconds before the report's time
    QTest::addColumn<QString>("line");
    QTest::newRow("42 s before") << qint64(42) << "Последнее рукопожатие: 42 с назад\n";
    QTest::newRow("a second before") << qint64(1) << "Последнее рукопожатие: 1 с назад\n";
    QTest::newRow("at the same second") << qint64(0) << "Последнее рукопожатие: только что\n";
    QTest::newRow("ahead of the Mac's clock") << qint64(-3) << "Последнее рукопожатие: только что\n";
    QTest::newRow("none") << qint64(1'800'000'000) << "Последнее рукопожатие: нет\n";
  }

  void handshakeAge() {
    QFETCH(qint64, lastHandshake);
    QFETCH(QString, line);
    ReportInput in = connected();
    // The column is an offset back from the report's time: -3 gives a handshake 3 s ahead, and
    // 1'800'000'000 gives 0, the value for no handshake.
    in.status->lastHandshake = 1'800'000'000 - lastHandshake;
    const QString report = diagnosticReport(in, true);
    QVERIFY2(report.contains(line), qPrintable(report));
    QVERIFY(!report.contains("рукопожатие: -"));
  }

  // The status is absent, so values read from it fall back to an empty string, which the report
  // prints as a dash. An empty exception list prints its own word instead.
  void noStatusYet() {
    ReportInput in;
    in.appVersion = "0.9.0";
    in.label = "Отключено";
    const QString report = diagnosticReport(in, true);
    QVERIFY(report.contains("Интерфейс: —"));
    QVERIFY(report.contains("Помощник: —"));
    QVERIFY(report.contains("Исключения:\n  нет"));
  }
};

}  // namespace qv

QTEST_MAIN(qv::DiagnosticReportTest)
#include "diagnostic_report_test.moc"
