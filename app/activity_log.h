// The app's activity log: one line per tunnel action and site edit, appended
// to "Library/Logs/Quorvane/app.log" under the user's home folder. Each line
// is the UTC time to the second ("2024-05-01T12:34:56Z"), a space, the
// message with every line feed made a space, and a line feed. Every call
// makes the folder if needed, creates the file with mode 0600 when it does
// not exist (an existing file keeps its mode), opens it, appends and closes
// it. The log never fails towards its caller: any error just loses the line.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

namespace qv {

class ActivityLog {
 public:
  using WallClock = std::function<QDateTime()>;

  // `path` is the log file; `now` gives the time stamped on each line.
  explicit ActivityLog(QString path, WallClock now = &QDateTime::currentDateTimeUtc);

  // The log file under a home folder.
  static QString pathUnder(const QString& homeDir);
  // One log line, line feed included.
  static QString line(const QDateTime& at, const QString& message);

  const QString& path() const { return path_; }
  void record(const QString& message) const;

 private:
  QString path_;
  WallClock now_;
};

}  // namespace qv
