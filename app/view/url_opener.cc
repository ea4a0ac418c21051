#include "url_opener.h"

#include <QDesktopServices>

namespace qv {

UrlOpener desktopOpener() {
  return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

}  // namespace qv
