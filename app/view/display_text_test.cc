#include "display_text.h"

#include "desktop_platform.h"

#include <QTest>
#include <limits>

namespace qv {

class DisplayTextTest : public QObject {
  Q_OBJECT

 private slots:
  // A Mac's file sizes: the plural forms of "byte" below 1000, then decimal
  // units with as many decimals as the unit needs; an absent counter is
  // zero and one beyond the signed 64-bit range the largest value.
  void byteCount_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<qint64>("bytes");  // -1: absent; -2: 2^64 - 1
    QTest::addColumn<QString>("text");

    const QLocale ru(QLocale::Russian, QLocale::Russia);
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const qint64 largest = std::numeric_limits<qint64>::max();
    struct Row {
      qint64 bytes;
      const char* ru;
      const char* en;
    };
    const Row rows[] = {
        {0, "0 байт", "Zero KB"},
        {1, "1 байт", "1 byte"},
        {2, "2 байта", "2 bytes"},
        {5, "5 байт", "5 bytes"},
        {12, "12 байт", "12 bytes"},
        {21, "21 байт", "21 bytes"},
        {22, "22 байта", "22 bytes"},
        {999, "999 байт", "999 bytes"},
        {1000, "1 КБ", "1 KB"},
        {1500, "2 КБ", "2 KB"},
        {999999, "1 МБ", "1 MB"},
        {1234567, "1,2 МБ", "1.2 MB"},
        {1000000000, "1 ГБ", "1 GB"},
        {1234567890, "1,23 ГБ", "1.23 GB"},
        {largest, "9,22 ЭБ", "9.22 EB"},
        {-1, "0 байт", "Zero KB"},
        {-2, "9,22 ЭБ", "9.22 EB"},
    };
    for (const Row& r : rows) {
      const QByteArray name = QByteArray::number(r.bytes);
      QTest::newRow(("ru " + name).constData()) << ru << r.bytes << QString::fromUtf8(r.ru);
      QTest::newRow(("en " + name).constData()) << en << r.bytes << QString::fromUtf8(r.en);
    }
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

  // Without a locale: the system's own formatter where there is one, else
  // the user's locale.
  void byteCountOfTheUser() {
    const QString shown = display::byteCount(1234567);
    if (const auto system = platform::systemByteCount(1234567)) {
      QCOMPARE(shown, *system);
    } else {
      QCOMPARE(shown, display::fileSize(1234567, QLocale()));
    }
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
