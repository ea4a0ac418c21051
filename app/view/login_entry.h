// The files that open the app when the user logs in, where the system has
// no login item service for the app (macOS 11 and 12, other desktops); the
// platform unit (desktop_platform.h) picks one:
//
// - a LaunchAgent of the user's, ~/Library/LaunchAgents/
//   com.quorvane.app.login.plist, labelled "com.quorvane.app.login", that
//   runs /usr/bin/open with the app bundle's path as its one argument (no
//   shell) once, when launchd loads it at login, in the user's graphical
//   session only;
// - an XDG autostart entry, quorvane.desktop in the "autostart" folder of
//   $XDG_CONFIG_HOME (of ~/.config when that is unset, empty or not an
//   absolute path), that starts the program by its absolute path.
//
// Both are written whole to a temporary file in their folder and renamed
// over the old one (the folder made first when missing), mode 0644, and
// removed when the user no longer wants the app opened. A failure is one
// Russian sentence naming the file and the system's reason.
#pragma once

#include <QByteArray>
#include <QString>
#include <expected>

namespace qv::login {

inline constexpr char kLaunchAgentLabel[] = "com.quorvane.app.login";

// ~/Library/LaunchAgents/com.quorvane.app.login.plist (home: $HOME).
QString launchAgentPath();
// The agent's property list for the bundle at `bundlePath` (XML, escaped).
QByteArray launchAgent(const QString& bundlePath);

// <config>/autostart/quorvane.desktop.
QString autostartPath();
// The desktop entry that starts `program` (quoted and escaped for its Exec
// key).
QByteArray autostartEntry(const QString& program);

// Whether the file is there (a regular file, or a link to one).
bool present(const QString& path);
std::expected<void, QString> write(const QString& path, const QByteArray& content);
// Nothing to do when it is not there.
std::expected<void, QString> remove(const QString& path);

}  // namespace qv::login
