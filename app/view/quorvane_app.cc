#include "quorvane_app.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include "main_view.h"
#include "menu_bar_extra.h"
#include "vpn_model.h"

namespace qv {

bool systemTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QuorvaneApp::QuorvaneApp(std::unique_ptr<VPNModel> model, Options options)
    : model_(std::move(model)), options_(std::move(options)) {
  QApplication::setQuitOnLastWindowClosed(!options_.trayAvailable);
  main_ = new MainView(*model_, options_.openUrl);
  main_->setObjectName(QStringLiteral("mainWindow"));
  wire(main_);
  extra_ = new MenuBarExtra(*model_, options_.trayAvailable, this);
  connect(extra_, &MenuBarExtra::openWindowRequested, this, &QuorvaneApp::showMainWindow);
  connect(extra_, &MenuBarExtra::quitRequested, this, &QuorvaneApp::quit);
}

QuorvaneApp::~QuorvaneApp() {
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

void QuorvaneApp::wire(MainView* window) {
  connect(window, &MainView::newWindowRequested, this, &QuorvaneApp::openNewWindow);
  connect(window, &MainView::quitRequested, this, &QuorvaneApp::quit);
}

void QuorvaneApp::showMainWindow() {
  if (main_->isMinimized()) main_->showNormal();
  main_->show();
  main_->raise();
  main_->activateWindow();
}

MainView* QuorvaneApp::openNewWindow() {
  auto* window = new MainView(*model_, options_.openUrl);
  window->setAttribute(Qt::WA_DeleteOnClose);
  wire(window);
  extraWindows_.removeAll(nullptr);
  extraWindows_.append(window);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

void QuorvaneApp::quit() { QCoreApplication::quit(); }

}  // namespace qv
