#include "preferences.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace qv {

class PreferencesTest : public QObject {
  Q_OBJECT

 private slots:
  // Off until turned on; each choice is kept apart from the other and read
  // back by the next launch's object; every change is told.
  void keptBetweenLaunches_data() {
    QTest::addColumn<bool>("openAtLogin");
    QTest::addColumn<bool>("connectAtLaunch");
    QTest::newRow("both off") << false << false;
    QTest::newRow("open at login") << true << false;
    QTest::newRow("connect at launch") << false << true;
    QTest::newRow("both on") << true << true;
  }

  void keptBetweenLaunches() {
    QFETCH(bool, openAtLogin);
    QFETCH(bool, connectAtLaunch);
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.ini");
    {
      Preferences first(file);
      QVERIFY(!first.openAtLogin());
      QVERIFY(!first.connectAtLaunch());
      QSignalSpy changed(&first, &Preferences::changed);
      first.setOpenAtLogin(openAtLogin);
      first.setConnectAtLaunch(connectAtLaunch);
      QCOMPARE(changed.size(), 2);
      QCOMPARE(first.openAtLogin(), openAtLogin);
      QCOMPARE(first.connectAtLaunch(), connectAtLaunch);
    }
    const Preferences next(file);
    QCOMPARE(next.openAtLogin(), openAtLogin);
    QCOMPARE(next.connectAtLaunch(), connectAtLaunch);
    // Written beside what else the file holds, which stays.
    QSettings other(file, QSettings::IniFormat);
    other.setValue("mainWindow/frame", QByteArray("frame"));
    other.sync();
    Preferences again(file);
    again.setConnectAtLaunch(!connectAtLaunch);
    QCOMPARE(QSettings(file, QSettings::IniFormat).value("mainWindow/frame").toByteArray(), QByteArray("frame"));
    QCOMPARE(Preferences(file).connectAtLaunch(), !connectAtLaunch);
    QCOMPARE(Preferences(file).openAtLogin(), openAtLogin);
  }
};

}  // namespace qv

QTEST_MAIN(qv::PreferencesTest)
#include "preferences_test.moc"
