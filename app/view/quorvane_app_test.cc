#include "quorvane_app.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "main_view.h"
#include "menu_bar_extra.h"
#include "view_test_support.h"

namespace qv {
namespace {

using test::child;

// An app on the fake helper.
struct Rig {
  explicit Rig(bool tray) {
    helper.answer("status", test::kConnected);
    helper.answer("exclude list", test::kNoSites);
    helper.answer("diagnose", test::kDiagnosed);
    QuorvaneAppOptions options;
    options.trayAvailable = tray;
    options.openUrl = [](const QUrl&) {};
    app = std::make_unique<QuorvaneApp>(test::makeModel(helper, clock), options);
  }
  test::FakeHelper helper;
  test::FakeClock clock;
  std::unique_ptr<QuorvaneApp> app;
};

}  // namespace

class QuorvaneAppTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(test::settle()); }

  // With a tray, closing the window hides it and the app goes on; the menu
  // brings the window back as it was left.
  void closingHidesTheWindow() {
    Rig rig(true);
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    QVERIFY(test::settle());
    MainView* window = rig.app->mainWindow();
    rig.app->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->setTab(4);
    window->setSiteInput("example.com");

    QSignalSpy quit(qApp, &QCoreApplication::aboutToQuit);
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QCOMPARE(rig.app->windows(), QList<MainView*>{});
    QCOMPARE(rig.app->mainWindow(), window);  // kept, not destroyed

    child<QAction>(rig.app->menuBarExtra().menu(), "menuOpenWindow")->trigger();
    QVERIFY(window->isVisible());
    QCOMPARE(window->tab(), 4);
    QCOMPARE(window->siteInput(), QStringLiteral("example.com"));
    QCOMPARE(quit.size(), 0);
  }

  // Without a tray the window is all there is: closing the last one quits.
  void withoutATrayClosingQuits() {
    Rig rig(false);
    QVERIFY(test::settle());
    QVERIFY(!rig.app->menuBarExtra().trayIcon()->isVisible());
    MainView* window = rig.app->mainWindow();
    rig.app->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTimer::singleShot(0, window, &QWidget::close);
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(1); });  // never quit: fail, not hang
    QCOMPARE(QApplication::exec(), 0);
  }

  // A new window: its own section and site field on the same model; closing
  // it discards it.
  void newWindow() {
    Rig rig(true);
    QVERIFY(test::settle());
    rig.app->showMainWindow();
    MainView* main = rig.app->mainWindow();
    main->setTab(3);
    main->setSiteInput("a.example");
    child<QAction>(main, "newWindowAction")->trigger();
    const QList<MainView*> windows = rig.app->windows();
    QCOMPARE(windows.size(), 2);
    MainView* second = windows.at(1);
    QCOMPARE(&second->model(), &rig.app->model());
    QCOMPARE(second->tab(), 0);
    QCOMPARE(second->siteInput(), QString());
    QCOMPARE(child<QLabel>(second, "stateWord")->text(), QStringLiteral("Подключено"));

    const QPointer<MainView> watched(second);
    second->close();
    QTRY_VERIFY(watched.isNull());
    QCOMPARE(main->tab(), 3);
  }

  void quitFromTheMenuAndTheWindow_data() {
    QTest::addColumn<bool>("fromMenu");
    QTest::newRow("menu") << true;
    QTest::newRow("window") << false;
  }

  // Both end the app's event loop.
  void quitFromTheMenuAndTheWindow() {
    QFETCH(bool, fromMenu);
    Rig rig(true);
    QVERIFY(test::settle());
    QAction* quit = fromMenu ? child<QAction>(rig.app->menuBarExtra().menu(), "menuQuit")
                             : child<QAction>(rig.app->mainWindow(), "quitAction");
    QVERIFY(quit);
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(1); });  // never quit: fail, not hang
    QCOMPARE(QApplication::exec(), 0);
  }
};

}  // namespace qv

QTEST_MAIN(qv::QuorvaneAppTest)
#include "quorvane_app_test.moc"
