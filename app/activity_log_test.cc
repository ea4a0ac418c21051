/*
 * Runs the log against real files in temporary home folders and compares the exact text and
 * permission bits left behind. `fixedTime` takes the place of the clock, so expected lines can be
 * written out in full. Each file test sets up its starting state on disk, calls `record`, then
 * looks at the result through `readAll` or `modeOf`, since `record` itself returns nothing.
 */
#include "activity_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace qv {
namespace {

// Gives an empty string for a file that cannot be opened as well as for an empty one;
// `failuresAreSilent` relies on both.
QString readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// Keeps the permission bits and drops the file type. A failed stat gives 0, which equals none of
// the modes expected below.
mode_t modeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The 789 ms show that the stamp is cut to the second, not rounded: 56.789 is written as 56.
QDateTime fixedTime() { return QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56, 789), QTimeZone::utc()); }

}  // namespace

class ActivityLogTest : public QObject {
  Q_OBJECT

 private slots:
  void line_data() {
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");

    QTest::newRow("plain") << fixedTime() << "Команда: connect" << "2024-05-01T12:34:56Z Команда: connect\n";
    QTest::newRow("line feeds become spaces")
        << fixedTime() << "Ошибка connect: first\nsecond\n" << "2024-05-01T12:34:56Z Ошибка connect: first second \n";
    // 15:34:56 at three hours ahead of UTC is 12:34:56Z.
    QTest::newRow("local time written in UTC")
        << QDateTime(QDate(2024, 5, 1), QTime(15, 34, 56), QTimeZone(3 * 3600)) << "x"
        << "2024-05-01T12:34:56Z x\n";
    QTest::newRow("empty message") << fixedTime() << "" << "2024-05-01T12:34:56Z \n";
  }

  void line() {
    QFETCH(QDateTime, at);
    QFETCH(QString, message);
    QFETCH(QString, line);
    QCOMPARE(ActivityLog::line(at, message), line);
  }

  void pathIsUnderHome() {
    QCOMPARE(ActivityLog::pathUnder(QStringLiteral("/Users/anna")),
             QStringLiteral("/Users/anna/Library/Logs/Quorvane/app.log"));
  }

  void firstRecordMakesFolderAndPrivateFile() {
    QTemporaryDir home;
    const QString path = ActivityLog::pathUnder(home.path());
    // The mask belongs to the whole process, so it is put back before the checks, which leave the
    // function when they fail.
    const mode_t oldMask = ::umask(0);  // even a permissive umask gives 0600
    ActivityLog(path, fixedTime).record(QStringLiteral("Команда: connect"));
    ::umask(oldMask);
    QVERIFY(QFileInfo(home.filePath(QStringLiteral("Library/Logs/Quorvane"))).isDir());
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(readAll(path), QStringLiteral("2024-05-01T12:34:56Z Команда: connect\n"));
  }

  void appendsAndKeepsAnExistingFilesMode() {
    QTemporaryDir home;
    const QString path = ActivityLog::pathUnder(home.path());
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
      // The block closes the file, which flushes this line before `record` appends after it.
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("earlier line\n");
    }
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    const ActivityLog log(path, fixedTime);
    log.record(QStringLiteral("one\ntwo"));
    log.record(QStringLiteral("three"));
    QCOMPARE(modeOf(path), mode_t(0644));
    QCOMPARE(readAll(path),
             QStringLiteral("earlier line\n2024-05-01T12:34:56Z one two\n2024-05-01T12:34:56Z three\n"));
  }

  // Every failure is swallowed: the call returns and nothing is written.
  void failuresAreSilent_data() {
    QTest::addColumn<QString>("blocker");
    QTest::newRow("log is read-only") << "read-only file";
    QTest::newRow("log path is a folder") << "folder";
    QTest::newRow("log folder path is a file") << "file instead of folder";
  }

  void failuresAreSilent() {
    QFETCH(QString, blocker);
    QTemporaryDir home;
    const QString path = ActivityLog::pathUnder(home.path());
    const QString folder = QFileInfo(path).absolutePath();
    if (blocker == QLatin1String("read-only file")) {
      if (::geteuid() == 0) QSKIP("root may write to a read-only file");
      QDir().mkpath(folder);
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.close();
      // Mode 0400 refuses the append but still lets `readAll` see the file, so a line written by
      // mistake would show.
      QVERIFY(::chmod(QFile::encodeName(path).constData(), 0400) == 0);
    } else if (blocker == QLatin1String("folder")) {
      QDir().mkpath(path);
    } else {
      QDir().mkpath(QFileInfo(folder).absolutePath());
      // A plain file where the folder belongs makes both `mkpath` and the opens in `record` fail.
      QFile f(folder);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    ActivityLog(path, fixedTime).record(QStringLiteral("Команда: connect"));
    QCOMPARE(readAll(path), QString());
  }
};

}  // namespace qv

QTEST_GUILESS_MAIN(qv::ActivityLogTest)
#include "activity_log_test.moc"
