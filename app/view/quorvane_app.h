// QuorvaneApp: the desktop app's entry object. It owns the process's one
// VPNModel, the main window, further windows opened with the new-window
// command (each its own MainView with its own section and site field, on the
// same model) and the menu-bar extra, and it decides what closing and
// quitting mean:
//
// - With a system tray, closing a window only hides it: the app goes on in
//   the menu bar, whose "Открыть окно Quorvane" shows the main window again
//   (as it was) and whose "Завершить Quorvane" quits. Further windows are
//   discarded when closed.
// - Without a system tray (some Linux desktops) the window is all there is:
//   closing the last window quits, since nothing could bring it back.
// - On a Mac the app has a Dock icon and the menu bar of AppMenuBar; a
//   click on the Dock icon with no window open shows the main window again.
// - Notices (see NoticeRules) go through the menu-bar extra to the
//   system's notifications. A failed action is told there unless a window
//   is seen: the app active, and one of its windows shown and not
//   minimised. The system's permission for notices is asked when the user
//   first connects in this run (a connect the user started, not the
//   model's connect at launch), never at a notice.
// - While the tunnel is wanted up (a known state other than
//   "disconnected"; an unknown one changes nothing), the app holds a
//   user-initiated activity through the desktop platform unit, so that a Mac
//   does not put it into App Nap with no window shown: its 3-second refresh
//   would stretch to a minute or more, every status would look like a wake
//   and no drop would be told.
// - The main window's frame is remembered between launches (in the
//   settings given, the app's own by default). The first time it opens
//   with the sidebar at its narrowest and the sections at the size they
//   ask for.
//
// The model is created before the windows and destroyed after them.
#pragma once

#include <QGuiApplication>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "desktop_platform.h"
#include "notice_rules.h"
#include "url_opener.h"

class QEvent;
class QSettings;

namespace qv {

class AppMenuBar;
class MainView;
class MenuBarExtra;
class VPNModel;

// Whether the desktop has a system tray for the menu-bar extra.
bool systemTrayAvailable();

// What the app takes from its surroundings; tests replace these.
struct QuorvaneAppOptions {
  bool trayAvailable = systemTrayAvailable();
  UrlOpener openUrl = desktopOpener();
  // An INI file for the remembered window frame; empty: the app's own
  // settings (QSettings' default place).
  QString settingsFile;
  // Whether the app is the active one (frontmost on a Mac).
  std::function<Qt::ApplicationState()> applicationState = &QGuiApplication::applicationState;
  // Asks the user's permission for notices.
  std::function<void()> askNoticePermission = &platform::askNoticePermission;
};

class QuorvaneApp : public QObject {
  Q_OBJECT
 public:
  using Options = QuorvaneAppOptions;

  // Needs the QApplication. Creates the main window (hidden) and the
  // menu-bar extra; sets whether closing the last window quits.
  explicit QuorvaneApp(std::unique_ptr<VPNModel> model, Options options = {});
  ~QuorvaneApp() override;

  VPNModel& model() const { return *model_; }
  MainView* mainWindow() const { return main_; }
  MenuBarExtra& menuBarExtra() const { return *extra_; }
  AppMenuBar& appMenuBar() const { return *menuBar_; }
  // Every open window, the main one first.
  QList<MainView*> windows() const;
  // Whether the user can see a window of the app: the app is active and one
  // of its windows is shown and not minimised.
  bool windowSeen() const;
  // Whether the app holds its activity against App Nap.
  bool holdsActivity() const { return holdsActivity_; }

 public slots:
  // Shows the main window as it was left, raised and active.
  void showMainWindow();
  // A new window on the same model, shown; it is discarded when closed.
  MainView* openNewWindow();
  // The main window on its about section.
  void showAbout();
  // The user asked the running app for a window (a click on the Dock
  // icon): the main window, when none is open.
  void reopen();
  void quit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::unique_ptr<QSettings> settings() const;
  void restoreFrame();
  void saveFrame();
  // Holds or releases the activity as the model's last known state asks.
  void followTunnel();

  // Declared first: destroyed last.
  std::unique_ptr<VPNModel> model_;
  Options options_;
  MainView* main_ = nullptr;
  QList<QPointer<MainView>> extraWindows_;
  MenuBarExtra* extra_ = nullptr;
  AppMenuBar* menuBar_ = nullptr;
  bool frameRestored_ = false;
  NoticeRules notices_;
  bool noticePermissionAsked_ = false;
  bool holdsActivity_ = false;
};

}  // namespace qv
