/*
 * Formats an activity line and appends it to the log with plain POSIX calls. `record` makes the
 * folder, turns the text from `line` into UTF-8 bytes, creates the file in one open and appends
 * through a second. No descriptor is kept between calls, so a log moved or deleted meanwhile is
 * made anew by the next call.
 */
#include "activity_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <utility>

namespace qv {

ActivityLog::ActivityLog(QString path, WallClock now) : path_(std::move(path)), now_(std::move(now)) {}

QString ActivityLog::pathUnder(const QString& homeDir) {
  return QDir(homeDir).filePath(QStringLiteral("Library/Logs/Quorvane/app.log"));
}

QString ActivityLog::line(const QDateTime& at, const QString& message) {
  QString text = message;
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QString stamp = at.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QLatin1Char('Z');
  return stamp + QLatin1Char(' ') + text + QLatin1Char('\n');
}

void ActivityLog::record(const QString& message) const {
  // Missing folders are made with the default mode; failures show up below.
  QDir().mkpath(QFileInfo(path_).absolutePath());

  const QByteArray bytes = line(now_ ? now_() : QDateTime::currentDateTimeUtc(), message).toUtf8();
  const QByteArray file = QFile::encodeName(path_);

  // A new file gets exactly 0600 whatever the umask; an existing one is left
  // as it is.
  int created = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (created >= 0) {
    (void)::fchmod(created, 0600);
    (void)::close(created);
  }

  // An existing file makes the exclusive open above fail, which is the usual case; this open
  // without O_CREAT serves both. O_APPEND puts the bytes at the file's current end.
  int fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= n;
  }
  (void)::close(fd);
}

}  // namespace qv
