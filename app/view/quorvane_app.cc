#include "quorvane_app.h"

#include <QApplication>
#include <QEvent>
#include <QSettings>
#include <QSystemTrayIcon>
#include <algorithm>

#include "app_menu_bar.h"
#include "desktop_platform.h"
#include "main_view.h"
#include "menu_bar_extra.h"
#include "vpn_model.h"

namespace qv {

namespace {

const QString kFrameKey = QStringLiteral("mainWindow/frame");

// A window's size when nothing is remembered: the sidebar at its narrowest,
// the detail area as large as its sections ask.
QSize firstSize(const MainView* window) { return window->sizeHint().expandedTo(window->minimumSizeHint()); }

}  // namespace

bool systemTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QuorvaneApp::QuorvaneApp(std::unique_ptr<VPNModel> model, Options options)
    : model_(std::move(model)), options_(std::move(options)) {
  QApplication::setQuitOnLastWindowClosed(!options_.trayAvailable);
  main_ = new MainView(*model_, options_.openUrl);
  main_->setObjectName(QStringLiteral("mainWindow"));
  main_->installEventFilter(this);
  extra_ = new MenuBarExtra(*model_, options_.trayAvailable, this);
  connect(extra_, &MenuBarExtra::openWindowRequested, this, &QuorvaneApp::showMainWindow);
  connect(extra_, &MenuBarExtra::quitRequested, this, &QuorvaneApp::quit);

  menuBar_ = new AppMenuBar(
      [this] {
        QList<QWidget*> all;
        for (MainView* w : windows()) all.append(w);
        return all;
      },
      this);
  connect(menuBar_, &AppMenuBar::newWindowRequested, this, &QuorvaneApp::openNewWindow);
  connect(menuBar_, &AppMenuBar::aboutRequested, this, &QuorvaneApp::showAbout);
  connect(menuBar_, &AppMenuBar::quitRequested, this, &QuorvaneApp::quit);
  platform::onReopenRequest(this, [this] { reopen(); });

  auto tell = [this](const QStringList& texts) {
    for (const QString& text : texts) extra_->notify(text);
  };
  connect(model_.get(), &VPNModel::statusChanged, this, [this, tell] {
    tell(notices_.status(model_->now(), model_->status(), model_->label()));
    followTunnel();
  });
  connect(model_.get(), &VPNModel::actionStarted, this, [this](const QString& action) {
    notices_.actionStarted();
    // The user's first connect: the moment to ask whether the app may tell
    // them about the tunnel later.
    if (action == QStringLiteral("connect") && !model_->actionAtLaunch() && !noticePermissionAsked_) {
      noticePermissionAsked_ = true;
      options_.askNoticePermission();
    }
  });
  connect(model_.get(), &VPNModel::actionFinished, this,
          [this, tell](const QString& action, bool succeeded, const QString& error) {
            tell(notices_.actionFinished(action, succeeded, error, windowSeen()));
          });
  followTunnel();
}

QuorvaneApp::~QuorvaneApp() {
  if (holdsActivity_) platform::holdUserActivity(false);
  if (main_->isVisible()) saveFrame();
  delete menuBar_;
  menuBar_ = nullptr;
  delete extra_;
  extra_ = nullptr;
  for (const QPointer<MainView>& window : extraWindows_) delete window.data();
  delete main_;
}

QList<MainView*> QuorvaneApp::windows() const {
  QList<MainView*> all;
  if (main_->isVisible()) all.append(main_);
  for (const QPointer<MainView>& window : extraWindows_) {
    if (window && window->isVisible()) all.append(window.data());
  }
  return all;
}

bool QuorvaneApp::windowSeen() const {
  if (options_.applicationState() != Qt::ApplicationActive) return false;
  const QList<MainView*> shown = windows();
  return std::any_of(shown.cbegin(), shown.cend(), [](const MainView* w) { return !w->isMinimized(); });
}

void QuorvaneApp::followTunnel() {
  const auto& status = model_->status();
  if (!status || !status->status) return;  // not known: as it was
  const bool wanted = *status->status != QStringLiteral("disconnected");
  if (wanted == holdsActivity_) return;
  holdsActivity_ = wanted;
  platform::holdUserActivity(wanted);
}

std::unique_ptr<QSettings> QuorvaneApp::settings() const {
  if (options_.settingsFile.isEmpty()) return std::make_unique<QSettings>();
  return std::make_unique<QSettings>(options_.settingsFile, QSettings::IniFormat);
}

void QuorvaneApp::restoreFrame() {
  frameRestored_ = true;
  const QByteArray frame = settings()->value(kFrameKey).toByteArray();
  if (frame.isEmpty() || !main_->restoreGeometry(frame)) main_->resize(firstSize(main_));
}

void QuorvaneApp::saveFrame() { settings()->setValue(kFrameKey, main_->saveGeometry()); }

bool QuorvaneApp::eventFilter(QObject* watched, QEvent* event) {
  // Closing the main window hides it: its frame is kept then.
  if (watched == main_ && event->type() == QEvent::Hide && frameRestored_) saveFrame();
  return QObject::eventFilter(watched, event);
}

void QuorvaneApp::showMainWindow() {
  if (!frameRestored_) restoreFrame();
  if (main_->isMinimized()) main_->showNormal();
  main_->show();
  main_->raise();
  main_->activateWindow();
}

MainView* QuorvaneApp::openNewWindow() {
  auto* window = new MainView(*model_, options_.openUrl);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->resize(firstSize(window));
  extraWindows_.removeAll(nullptr);
  extraWindows_.append(window);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

void QuorvaneApp::showAbout() {
  main_->setTab(5);
  showMainWindow();
}

void QuorvaneApp::reopen() {
  if (windows().isEmpty()) showMainWindow();
}

void QuorvaneApp::quit() { QCoreApplication::quit(); }

}  // namespace qv
