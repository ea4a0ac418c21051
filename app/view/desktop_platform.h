// The one place where the app differs between macOS and other desktops:
// what it asks of the Mac itself. desktop_platform_macos.cc reaches
// Foundation and AppKit through the Objective-C runtime's C interface;
// desktop_platform_other.cc answers "nothing" everywhere else, and the
// callers fall back to Qt's own means. The build picks one of the two.
#pragma once

#include <QColor>
#include <QString>
#include <QtGlobal>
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

}  // namespace qv::platform
