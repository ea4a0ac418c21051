// Desktops other than macOS: nothing of the system's own is used; the login
// item is an XDG autostart entry.
#include <QCoreApplication>

#include "desktop_platform.h"
#include "login_entry.h"

namespace qv::platform {

std::optional<QString> systemByteCount(qint64) { return std::nullopt; }

std::optional<QColor> systemAccentColour() { return std::nullopt; }

void onReopenRequest(QObject*, std::function<void()>) {}

void holdUserActivity(bool) {}

void askNoticePermission() {}

void postNotice(const QString&, const QString&, std::function<void()> fallback) { fallback(); }

LoginItemState loginItemState() {
  return login::present(login::autostartPath()) ? LoginItemState::On : LoginItemState::Off;
}

std::expected<LoginItemState, QString> setLoginItem(bool open) {
  const QString path = login::autostartPath();
  auto done = open ? login::write(path, login::autostartEntry(QCoreApplication::applicationFilePath()))
                   : login::remove(path);
  if (!done) return std::unexpected(done.error());
  return loginItemState();
}

bool loginItemsPaneAvailable() { return false; }

void openLoginItemsPane() {}

}  // namespace qv::platform
