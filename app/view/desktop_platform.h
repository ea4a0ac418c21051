// The one place where the app differs between macOS and other desktops:
// what it asks of the Mac itself. desktop_platform_macos.cc reaches
// Foundation, AppKit, UserNotifications and ServiceManagement through the
// Objective-C runtime's C interface;
// desktop_platform_other.cc answers "nothing" everywhere else, and the
// callers fall back to Qt's own means; the one thing it does itself is
// the login item, through an XDG autostart entry, so that the same code
// path runs on the desktops the demo and the tests use. The build picks
// one of the two.
#pragma once

#include <QColor>
#include <QString>
#include <QtGlobal>
#include <expected>
#include <functional>
#include <optional>

class QObject;

namespace qv::platform {

// The system's byte-count formatter in its file style (decimal units, the
// user's language and number format): NSByteCountFormatter on a Mac.
std::optional<QString> systemByteCount(qint64 bytes);

// The user's accent colour (System Settings ▸ Appearance), in sRGB.
std::optional<QColor> systemAccentColour();

// Calls reopen whenever the user asks the running app for a window again
// (a click on its Dock icon); nothing where there is no such gesture.
void onReopenRequest(QObject* context, std::function<void()> reopen);

// While held, the system keeps the app's timers on time: a Mac puts an app
// with no window shown into App Nap otherwise. On a Mac an NSProcessInfo
// activity, user-initiated, that still lets the Mac sleep when idle;
// nothing elsewhere. Holding what is held, or releasing what is not, does
// nothing.
void holdUserActivity(bool hold);

// Asks the user's permission for notices, once for the app's life: on a
// Mac the system shows its question the first time ever and later answers
// with what the user chose. The app asks when the user first connects, not
// at its first notice. Nothing elsewhere.
void askNoticePermission();

// Posts a notice titled `title` through the system's notification centre:
// UNUserNotificationCenter on a Mac. It never asks the permission itself:
// before askNoticePermission it looks at what the user chose before, if
// they ever did. `fallback` runs on the main thread, at once or later,
// where there is no such centre for the app (a program outside an app
// bundle, other desktops), the user has not allowed notices (or has not
// been asked yet), or the centre fails the notice: the caller then shows
// the notice its own way.
void postNotice(const QString& title, const QString& text, std::function<void()> fallback);

// The app opening when the user logs in, as the system reports it: on
// macOS 13 and later the app's own login item (SMAppService.mainApp),
// which the user may have to approve under System Settings → General →
// Login Items; on macOS 11 and 12 a LaunchAgent of the user's, on other
// desktops an XDG autostart entry (both in login_entry.h).
enum class LoginItemState {
  Off,
  On,
  NeedsApproval,  // registered, waiting for the user's approval in System Settings
};
LoginItemState loginItemState();
// Turns it on or off: the state the system reports afterwards, or one
// Russian sentence. Turning on what is on (or waiting for approval) leaves
// it as it is.
std::expected<LoginItemState, QString> setLoginItem(bool open);
// Whether the system has a Login Items pane the user approves the app in
// (macOS 13 and later), and opening it.
bool loginItemsPaneAvailable();
void openLoginItemsPane();

}  // namespace qv::platform
