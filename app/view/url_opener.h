// How the window asks the desktop to open a local file or folder with its
// default application. The default is QDesktopServices::openUrl; tests pass
// their own to see what would be opened.
#pragma once

#include <QUrl>
#include <functional>

namespace qv {

using UrlOpener = std::function<void(const QUrl&)>;

// Opens through QDesktopServices and ignores the result.
UrlOpener desktopOpener();

}  // namespace qv
