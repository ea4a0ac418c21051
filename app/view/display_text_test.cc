#include "display_text.h"

#include <QTest>
#include <limits>

namespace qv {

class DisplayTextTest : public QObject {
  Q_OBJECT

 private slots:
  // Decimal units: 1000 bytes make a kilobyte; an absent counter is zero;
  // a counter beyond the signed 64-bit range shows as the largest value.
  void byteCount_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<qint64>("bytes");  // -1: absent; -2: 2^64 - 1
    QTest::addColumn<QString>("text");

    const QLocale c = QLocale::c();
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    QTest::newRow("absent") << c << qint64(-1) << "0 bytes";
    QTest::newRow("999") << c << qint64(999) << "999 bytes";
    QTest::newRow("1000") << c << qint64(1000) << "1.00 kB";
    QTest::newRow("1024") << c << qint64(1024) << "1.02 kB";
    QTest::newRow("a million") << c << qint64(1000000) << "1.00 MB";
    QTest::newRow("Russian") << ru << qint64(1500) << "1,50 кБ";
    QTest::newRow("beyond signed") << c << qint64(-2) << c.formattedDataSize(std::numeric_limits<qint64>::max(), 2,
                                                                              QLocale::DataSizeSIFormat);
  }

  void byteCount() {
    QFETCH(QLocale, locale);
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    std::optional<std::uint64_t> value;
    if (bytes >= 0) value = static_cast<std::uint64_t>(bytes);
    if (bytes == -2) value = std::numeric_limits<std::uint64_t>::max();
    QCOMPARE(display::byteCount(value, locale), text);
  }

  // The tests run with TZ=UTC.
  void handshake_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("text");

    QTest::newRow("absent") << qint64(0) << false << "—";
    QTest::newRow("zero") << qint64(0) << true << "Нет";
    QTest::newRow("negative") << qint64(-30) << true << "Нет";
    QTest::newRow("one second") << qint64(1) << true << "01.01.1970 00:00";
    QTest::newRow("a time") << qint64(1714566896) << true << "01.05.2024 12:34";
    QTest::newRow("no such date") << std::numeric_limits<qint64>::max() << true << "—";
  }

  void handshake() {
    QFETCH(qint64, seconds);
    QFETCH(bool, present);
    QFETCH(QString, text);
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    QCOMPARE(display::handshake(present ? std::optional<std::int64_t>(seconds) : std::nullopt, ru), text);
  }

  void hostOf_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::newRow("plain") << "https://api.ipify.org" << "api.ipify.org";
    QTest::newRow("port and path") << "https://echo.example.net:8443/ip?format=text" << "echo.example.net";
    QTest::newRow("none") << "not a url" << "";
  }

  void hostOf() {
    QFETCH(QString, url);
    QFETCH(QString, host);
    QCOMPARE(display::hostOf(url), host);
  }

  void echoHostIsTheBuildSetting() { QVERIFY(!display::echoHost().isEmpty()); }

  void firstLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("one") << "Одна строка." << "Одна строка.";
    QTest::newRow("several") << "Первая.\nВторая.\nТретья." << "Первая.";
    QTest::newRow("starts with a break") << "\nВторая." << "";
    QTest::newRow("carriage return kept") << "Первая.\r\nВторая." << "Первая.\r";
  }

  void firstLine() {
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(display::firstLine(text), line);
  }
};

}  // namespace qv

QTEST_MAIN(qv::DisplayTextTest)
#include "display_text_test.moc"
