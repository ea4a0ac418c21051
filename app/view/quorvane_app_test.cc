#include "quorvane_app.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCheckBox>
#include <QFile>

#include "app_menu_bar.h"
#include "main_view.h"
#include "menu_bar_extra.h"
#include "preferences.h"
#include "view_test_support.h"

namespace qv {
namespace {

using test::child;

// An app on the fake helper, its settings (the window's frame and the
// user's choices) in a file of its own; the helper answers `status` first.
struct Rig {
  explicit Rig(bool tray, const QString& settingsFile = {}, const QByteArray& status = test::kConnected) {
    helper.answer("status", status);
    helper.answer("exclude list", test::kNoSites);
    helper.answer("diagnose", test::kDiagnosed);
    QuorvaneAppOptions options;
    options.trayAvailable = tray;
    options.openUrl = [](const QUrl&) {};
    options.settingsFile = settingsFile.isEmpty() ? settingsDir.filePath("settings.ini") : settingsFile;
    options.applicationState = [this] { return state; };
    options.askNoticePermission = [this] { ++permissionAsks; };
    app = std::make_unique<QuorvaneApp>(test::makeModel(helper, clock, options.settingsFile), options);
  }
  QAction* menuItem(const char* name) const { return child<QAction>(app->appMenuBar().menuBar(), name); }
  // One status 3 s after the last, answered with `status`.
  [[nodiscard]] bool poll(const QByteArray& status, int exit = 0) {
    helper.answer("status", status, exit);
    clock.advance(std::chrono::seconds(3));
    app->model().refresh();
    return test::settle();
  }
  QTemporaryDir settingsDir;
  test::FakeHelper helper;
  test::FakeClock clock;
  Qt::ApplicationState state = Qt::ApplicationActive;
  int permissionAsks = 0;
  std::unique_ptr<QuorvaneApp> app;
};

// The user's choice to connect at launch, kept in `settingsFile`.
void chooseConnectAtLaunch(const QString& settingsFile) { Preferences(settingsFile).setConnectAtLaunch(true); }

// What the helper's command line prints when the service does not answer.
const QByteArray kNoService = "helper не установлен или не запущен: connection refused\n";
const QByteArray kReconnecting = R"({"ok": true, "status": "reconnecting", "interface": "utun4", "last_handshake": 1714566896})";
const QByteArray kBroken = R"({"ok": false, "status": "error", "interface": "utun4", "error": "IPv4-маршрут больше не ведёт в VPN"})";

QStringList texts(const QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) {
    if (a->objectName() == QStringLiteral("menuWindowItem")) continue;
    out << (a->isSeparator() ? QStringLiteral("---") : a->text() + QLatin1Char('|') + a->shortcut().toString());
  }
  return out;
}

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
    rig.menuItem("menuNewWindow")->trigger();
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

  void quitFromBothMenus_data() {
    QTest::addColumn<bool>("fromMenu");
    QTest::newRow("menu-bar extra") << true;
    QTest::newRow("menu bar") << false;
  }

  // Both end the app's event loop.
  void quitFromBothMenus() {
    QFETCH(bool, fromMenu);
    Rig rig(true);
    QVERIFY(test::settle());
    QAction* quit = fromMenu ? child<QAction>(rig.app->menuBarExtra().menu(), "menuQuit")
                             : rig.menuItem("menuBarQuit");
    QVERIFY(quit);
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(1); });  // never quit: fail, not hang
    QCOMPARE(QApplication::exec(), 0);
  }

  // The menu bar in Russian, with the Mac's keys (Ctrl is ⌘ there), and the
  // Mac's own application-menu items in Russian too.
  void menuBarReadsAsAMacAppsMenuBar() {
    Rig rig(true);
    QVERIFY(test::settle());
    QMenuBar* bar = rig.app->appMenuBar().menuBar();
    QStringList titles;
    for (QAction* a : bar->actions()) titles << a->text();
    QCOMPARE(titles, (QStringList{"Файл", "Правка", "Окно"}));
    QCOMPARE(texts(child<QMenu>(bar, "menuFile")),
             (QStringList{"Новое окно|Ctrl+N", "Закрыть окно|Ctrl+W", "---", "О программе Quorvane|",
                          "Завершить Quorvane|Ctrl+Q"}));
    QCOMPARE(texts(child<QMenu>(bar, "menuEdit")),
             (QStringList{"Отменить|Ctrl+Z", QStringLiteral("Повторить|") + QKeySequence(QKeySequence::Redo).toString(),
                          "---", "Вырезать|Ctrl+X", "Скопировать|Ctrl+C", "Вставить|Ctrl+V", "Выбрать все|Ctrl+A"}));
    QCOMPARE(texts(child<QMenu>(bar, "menuWindow")), (QStringList{"Свернуть|Ctrl+M", "---"}));
    QCOMPARE(rig.menuItem("menuAbout")->menuRole(), QAction::AboutRole);
    QCOMPARE(rig.menuItem("menuBarQuit")->menuRole(), QAction::QuitRole);
    QCOMPARE(QCoreApplication::translate("MAC_APPLICATION_MENU", "Quit %1"), QStringLiteral("Завершить %1"));
    QCOMPARE(QCoreApplication::translate("MAC_APPLICATION_MENU", "About %1"), QStringLiteral("О программе %1"));
    QCOMPARE(QCoreApplication::translate("MAC_APPLICATION_MENU", "Hide %1"), QStringLiteral("Скрыть %1"));
  }

  // The window commands: a new window, the window list, minimising and
  // closing the active window, the about section.
  void windowCommands() {
    Rig rig(true);
    QVERIFY(test::settle());
    rig.app->showMainWindow();
    MainView* main = rig.app->mainWindow();
    QVERIFY(QTest::qWaitForWindowActive(main));

    rig.menuItem("menuNewWindow")->trigger();
    QCOMPARE(rig.app->windows().size(), 2);
    MainView* second = rig.app->windows().at(1);
    QVERIFY(QTest::qWaitForWindowActive(second));
    rig.app->appMenuBar().update();
    const auto items = rig.app->appMenuBar().menuBar()->findChildren<QAction*>("menuWindowItem");
    QCOMPARE(items.size(), 2);
    QVERIFY(!items.at(0)->isChecked());
    QVERIFY(items.at(1)->isChecked());
    items.at(0)->trigger();
    QVERIFY(QTest::qWaitForWindowActive(main));

    rig.menuItem("menuMinimize")->trigger();
    QTRY_VERIFY(main->isMinimized());
    main->showNormal();
    main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main));
    const QPointer<MainView> watched(second);
    second->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(second));
    rig.menuItem("menuCloseWindow")->trigger();
    QTRY_VERIFY(watched.isNull());
    QCOMPARE(rig.app->windows(), QList<MainView*>{main});

    main->close();
    rig.menuItem("menuAbout")->trigger();
    QVERIFY(main->isVisible());
    QCOMPARE(main->tab(), 5);
  }

  // The editing commands reach the site field through the menu.
  void editingCommandsReachTheFocusedField() {
    Rig rig(true);
    QVERIFY(test::settle());
    rig.app->showMainWindow();
    MainView* main = rig.app->mainWindow();
    QVERIFY(QTest::qWaitForWindowActive(main));
    main->setTab(4);
    auto* field = child<QLineEdit>(main, "siteInput");
    QVERIFY(field);
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
    field->setText("example.com");
    rig.app->appMenuBar().update();
    for (const char* name : {"menuUndo", "menuCut", "menuCopy", "menuPaste", "menuSelectAll"}) {
      QVERIFY2(rig.menuItem(name)->isEnabled(), name);
    }
    rig.menuItem("menuSelectAll")->trigger();
    QCOMPARE(field->selectedText(), QStringLiteral("example.com"));
    rig.menuItem("menuCut")->trigger();
    QCOMPARE(field->text(), QString());
    rig.menuItem("menuPaste")->trigger();
    rig.menuItem("menuPaste")->trigger();
    QCOMPARE(field->text(), QStringLiteral("example.comexample.com"));
    QCOMPARE(main->siteInput(), QStringLiteral("example.comexample.com"));

    // Nothing to edit: the commands are off.
    child<QWidget>(main, "sidebar")->setFocus();
    QTRY_VERIFY(!rig.menuItem("menuPaste")->isEnabled());
  }

  // A click on the Dock icon with no window open shows the main window; with
  // one open it opens nothing more.
  void reopenShowsTheWindowWhenNoneIsOpen() {
    Rig rig(true);
    QVERIFY(test::settle());
    MainView* main = rig.app->mainWindow();
    rig.app->reopen();
    QVERIFY(main->isVisible());
    main->setTab(3);
    rig.app->reopen();
    QCOMPARE(rig.app->windows(), QList<MainView*>{main});
    main->close();
    rig.app->reopen();
    QVERIFY(main->isVisible());
    QCOMPARE(main->tab(), 3);
  }

  // Notices reach the system's notifications through the menu-bar extra:
  // none for the state found at the start, none while the helper does not
  // answer, one for a drop and one for the repair, one when the handshake
  // is old, none for the user's own disconnect.
  void noticesThroughTheMenuBarExtra() {
    Rig rig(true);
    QVERIFY(test::settle());
    QSignalSpy told(&rig.app->menuBarExtra(), &MenuBarExtra::notified);
    QVERIFY(rig.poll(test::kConnected));
    QVERIFY(rig.poll(kNoService, 1));
    QVERIFY(!rig.app->model().status());  // not known: no drop
    QVERIFY(rig.poll(test::kConnected));
    QCOMPARE(told.size(), 0);

    QVERIFY(rig.poll(kBroken));
    QVERIFY(rig.poll(test::kDisconnected));
    QVERIFY(rig.poll(kReconnecting));
    QVERIFY(rig.poll(test::kConnected));  // the supervisor's repair
    QVERIFY(rig.poll(kReconnecting));
    QStringList texts;
    for (const auto& args : told) texts << args.at(0).toString();
    QCOMPARE(texts, (QStringList{"Туннель прервался: IPv4-маршрут больше не ведёт в VPN", "Туннель восстановлен",
                                 "Нет рукопожатия с сервером больше 3 минут"}));

    told.clear();
    rig.helper.answer("disconnect", test::kDisconnected);
    rig.helper.answer("status", test::kDisconnected);
    rig.app->model().perform("disconnect");
    QVERIFY(test::settle());
    QCOMPARE(told.size(), 0);
  }

  void aFailedActionIsToldUnlessAWindowIsSeen_data() {
    QTest::addColumn<QString>("window");  // "none", "shown", "minimised"
    QTest::addColumn<bool>("appActive");
    QTest::addColumn<bool>("told");
    QTest::newRow("no window") << "none" << true << true;
    QTest::newRow("a window in front") << "shown" << true << false;
    QTest::newRow("the window minimised") << "minimised" << true << true;
    QTest::newRow("the window behind other apps") << "shown" << false << true;
  }

  // A failed connect names the action and the helper's reason; the window
  // says it itself only when the user can see it.
  void aFailedActionIsToldUnlessAWindowIsSeen() {
    QFETCH(QString, window);
    QFETCH(bool, appActive);
    QFETCH(bool, told);
    Rig rig(true);
    rig.helper.answer("status", test::kDisconnected);
    QVERIFY(test::settle());
    MainView* main = rig.app->mainWindow();
    if (window != "none") {
      rig.app->showMainWindow();
      QVERIFY(QTest::qWaitForWindowExposed(main));
    }
    if (window == "minimised") {
      main->showMinimized();
      QTRY_VERIFY(main->isMinimized());
    }
    rig.state = appActive ? Qt::ApplicationActive : Qt::ApplicationInactive;
    QCOMPARE(rig.app->windowSeen(), !told);

    QSignalSpy notices(&rig.app->menuBarExtra(), &MenuBarExtra::notified);
    rig.helper.answer("connect", R"({"ok": false, "status": "disconnected", "error": "Профиль не найден."})", 1);
    rig.app->model().perform("connect");
    QVERIFY(test::settle());
    QCOMPARE(notices.size(), told ? 1 : 0);
    if (told) QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Не удалось подключиться: Профиль не найден."));
  }

  void noticePermissionAtTheFirstUserConnect_data() {
    QTest::addColumn<QString>("first");  // what happens before the user's own connect
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("a notice") << "a drop";
    QTest::newRow("the user's disconnect") << "disconnect";
    QTest::newRow("the connect at launch") << "connect at launch";
  }

  // The permission for notices is asked when the user first connects, once
  // a run: not at a notice, not for another action, not for the model's own
  // connect at launch.
  void noticePermissionAtTheFirstUserConnect() {
    QFETCH(QString, first);
    QTemporaryDir dir;
    const QString settings = dir.filePath("settings.ini");
    if (first == "connect at launch") chooseConnectAtLaunch(settings);
    Rig rig(true, settings, first == "connect at launch" ? test::kDisconnected : test::kConnected);
    rig.helper.answer("connect", test::kConnected);
    rig.helper.answer("disconnect", test::kDisconnected);
    QVERIFY(test::settle());
    QCOMPARE(rig.helper.count("connect"), first == "connect at launch" ? 1 : 0);
    QSignalSpy told(&rig.app->menuBarExtra(), &MenuBarExtra::notified);
    if (first == "a drop") {
      QVERIFY(rig.poll(test::kConnected));
      QVERIFY(rig.poll(kBroken));
      QCOMPARE(told.size(), 1);
    }
    if (first == "disconnect") {
      rig.app->model().perform("disconnect");
      QVERIFY(test::settle());
    }
    QCOMPARE(rig.permissionAsks, 0);

    for (int i = 0; i < 2; ++i) {
      QVERIFY(rig.poll(test::kDisconnected));
      rig.app->model().perform("connect");
      QVERIFY(test::settle());
      QCOMPARE(rig.permissionAsks, 1);
    }
  }

  // A connect at launch that fails is told once, like any failed action the
  // user cannot see in a window, and is not tried again.
  void aFailedConnectAtLaunchIsToldOnce() {
    QTemporaryDir dir;
    const QString settings = dir.filePath("settings.ini");
    chooseConnectAtLaunch(settings);
    Rig rig(true, settings, test::kDisconnected);
    rig.state = Qt::ApplicationInactive;
    rig.helper.answer("connect", R"({"ok": false, "status": "disconnected", "error": "Профиль не найден."})", 1);
    QSignalSpy told(&rig.app->menuBarExtra(), &MenuBarExtra::notified);
    QVERIFY(test::settle());
    for (int i = 0; i < 3; ++i) QVERIFY(rig.poll(test::kDisconnected));
    QCOMPARE(rig.helper.count("connect"), 1);
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.at(0).at(0).toString(), QStringLiteral("Не удалось подключиться: Профиль не найден."));
    QCOMPARE(rig.app->model().message(), QStringLiteral("Профиль не найден."));
  }

  // The choices made in the window's settings section outlive the app: the
  // next start shows them ticked, opens nothing new, and connects once by
  // itself; unticked, the login item's entry is gone and the start after
  // connects nothing.
  void theChoicesOutliveTheApp() {
    test::TempHome home(true);
    const QString entry = home.path("config/autostart/quorvane.desktop");
    QTemporaryDir dir;
    const QString settings = dir.filePath("settings.ini");
    auto settingsBox = [](Rig& rig, const char* name) {
      MainView* main = rig.app->mainWindow();
      rig.app->showMainWindow();
      main->setTab(3);
      return child<QCheckBox>(main->currentSection(), name);
    };
    {
      Rig rig(true, settings, test::kDisconnected);
      QVERIFY(test::settle());
      for (const char* name : {"openAtLoginToggle", "connectAtLaunchToggle"}) {
        QCheckBox* box = settingsBox(rig, name);
        QVERIFY(QTest::qWaitForWindowExposed(rig.app->mainWindow()));
        QVERIFY2(box && !box->isChecked(), name);
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY2(box->isChecked(), name);
      }
      QVERIFY(QFile::exists(entry));
      QCOMPARE(rig.helper.count("connect"), 0);
    }
    {
      Rig rig(true, settings, test::kDisconnected);
      rig.helper.answer("connect", test::kConnected);
      QVERIFY(test::settle());
      QCOMPARE(rig.helper.count("connect"), 1);
      for (const char* name : {"openAtLoginToggle", "connectAtLaunchToggle"}) {
        QCheckBox* box = settingsBox(rig, name);
        QVERIFY(QTest::qWaitForWindowExposed(rig.app->mainWindow()));
        QVERIFY2(box && box->isChecked(), name);
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY2(!box->isChecked(), name);
      }
      QVERIFY(!QFile::exists(entry));
    }
    Rig rig(true, settings, test::kDisconnected);
    QVERIFY(test::settle());
    QCOMPARE(rig.helper.count("connect"), 0);
    QVERIFY(!settingsBox(rig, "openAtLoginToggle")->isChecked());
    QVERIFY(!settingsBox(rig, "connectAtLaunchToggle")->isChecked());
  }

  // The activity against App Nap is held while the tunnel is wanted up: any
  // known state but "disconnected"; a status not known changes nothing.
  void holdsTheActivityWhileTheTunnelIsWanted() {
    Rig rig(true);
    QVERIFY(test::settle());
    QVERIFY(rig.app->holdsActivity());  // connected
    const QList<QPair<QByteArray, bool>> steps = {
        {kNoService, true}, {kReconnecting, true}, {kBroken, true}, {test::kDisconnected, false},
        {kNoService, false}, {kReconnecting, true}, {test::kDisconnected, false}};
    for (const auto& [status, held] : steps) {
      QVERIFY(rig.poll(status, status == kNoService ? 1 : 0));
      QVERIFY2(rig.app->holdsActivity() == held, status.constData());
    }
  }

  // The main window opens at the size it asks for the first time (the
  // sidebar at its narrowest), and where and as large as it was left after
  // that.
  void theWindowFrameIsRemembered() {
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.ini");
    QRect left;
    {
      Rig rig(true, file);
      QVERIFY(test::settle());
      MainView* main = rig.app->mainWindow();
      rig.app->showMainWindow();
      QVERIFY(QTest::qWaitForWindowExposed(main));
      const QSize first = main->sizeHint().expandedTo(main->minimumSizeHint());
      QCOMPARE(main->size(), first);
      QCOMPARE(child<QWidget>(main, "sidebar")->width(), MainView::kSidebarMinWidth);
      main->setGeometry(QRect(main->geometry().topLeft() + QPoint(40, 30), first + QSize(120, 80)));
      QTRY_COMPARE(main->size(), first + QSize(120, 80));
      left = main->geometry();
      main->close();
    }
    Rig again(true, file);
    QVERIFY(test::settle());
    again.app->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(again.app->mainWindow()));
    QCOMPARE(again.app->mainWindow()->geometry(), left);
  }
};

}  // namespace qv

QTEST_MAIN(qv::QuorvaneAppTest)
#include "quorvane_app_test.moc"
