#include "login_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace qv {
namespace {

// HOME and XDG_CONFIG_HOME as a test sets them, put back afterwards.
class Environment {
 public:
  Environment() : home_(qgetenv("HOME")), xdg_(qgetenv("XDG_CONFIG_HOME")), hadXdg_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {}
  ~Environment() {
    qputenv("HOME", home_);
    if (hadXdg_) {
      qputenv("XDG_CONFIG_HOME", xdg_);
    } else {
      qunsetenv("XDG_CONFIG_HOME");
    }
  }

 private:
  QByteArray home_;
  QByteArray xdg_;
  bool hadXdg_;
};

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The strings of the agent's ProgramArguments and its Label, as a property
// list reader sees them.
QStringList programArguments(const QByteArray& plist, QString* label) {
  QXmlStreamReader xml(plist);
  QStringList arguments;
  QString key;
  bool inArguments = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == u"key") {
      key = xml.readElementText();
    } else if (xml.isStartElement() && xml.name() == u"array") {
      inArguments = key == QStringLiteral("ProgramArguments");
    } else if (xml.isEndElement() && xml.name() == u"array") {
      inArguments = false;
    } else if (xml.isStartElement() && xml.name() == u"string") {
      const QString text = xml.readElementText();
      if (inArguments) arguments << text;
      if (key == QStringLiteral("Label")) *label = text;
    }
  }
  if (xml.hasError()) return {QStringLiteral("<not XML: ") + xml.errorString() + QLatin1Char('>')};
  return arguments;
}

}  // namespace

class LoginEntryTest : public QObject {
  Q_OBJECT

 private slots:
  // The autostart entry's place: XDG_CONFIG_HOME when it is an absolute
  // path, ~/.config otherwise; the agent's under ~/Library/LaunchAgents.
  void paths_data() {
    QTest::addColumn<QByteArray>("xdg");  // "<unset>" for none
    QTest::addColumn<QString>("autostart");
    QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/tmp/cfg") << "/tmp/cfg/autostart/quorvane.desktop";
    QTest::newRow("with a trailing slash") << QByteArray("/tmp/cfg/") << "/tmp/cfg/autostart/quorvane.desktop";
    QTest::newRow("unset") << QByteArray("<unset>") << "/home/ann/.config/autostart/quorvane.desktop";
    QTest::newRow("empty") << QByteArray("") << "/home/ann/.config/autostart/quorvane.desktop";
    QTest::newRow("relative: not used") << QByteArray("cfg") << "/home/ann/.config/autostart/quorvane.desktop";
  }

  void paths() {
    QFETCH(QByteArray, xdg);
    QFETCH(QString, autostart);
    Environment restore;
    qputenv("HOME", "/home/ann");
    if (xdg == "<unset>") {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", xdg);
    }
    QCOMPARE(login::autostartPath(), autostart);
    QCOMPARE(login::launchAgentPath(), QStringLiteral("/home/ann/Library/LaunchAgents/com.quorvane.app.login.plist"));
  }

  // The Exec key starts the program by its path, whatever the path holds.
  void autostartEntry_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("exec");
    QTest::newRow("plain") << "/opt/quorvane/Quorvane" << QByteArray(R"(Exec="/opt/quorvane/Quorvane")");
    QTest::newRow("spaces") << "/home/ann/My Apps/Quorvane" << QByteArray(R"(Exec="/home/ann/My Apps/Quorvane")");
    QTest::newRow("a dollar and a backquote") << "/opt/$HOME`x`/Quorvane"
                                              << QByteArray(R"(Exec="/opt/\\$HOME\\`x\\`/Quorvane")");
    QTest::newRow("a double quote") << "/opt/a\"b/Quorvane" << QByteArray(R"(Exec="/opt/a\\"b/Quorvane")");
    QTest::newRow("a backslash") << "/opt/a\\b/Quorvane" << QByteArray(R"(Exec="/opt/a\\\\b/Quorvane")");
    QTest::newRow("a per cent sign") << "/opt/100%/Quorvane" << QByteArray(R"(Exec="/opt/100%%/Quorvane")");
    QTest::newRow("not Latin") << "/opt/Кворвейн/Quorvane" << QString(R"(Exec="/opt/Кворвейн/Quorvane")").toUtf8();
  }

  void autostartEntry() {
    QFETCH(QString, program);
    QFETCH(QByteArray, exec);
    const QByteArray entry = login::autostartEntry(program);
    QCOMPARE(entry, "[Desktop Entry]\nType=Application\nName=Quorvane\n" + exec +
                        "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  }

  // The agent runs /usr/bin/open with the bundle's path, read back as it
  // was, whatever the path holds.
  void launchAgent_data() {
    QTest::addColumn<QString>("bundle");
    QTest::newRow("Applications") << "/Applications/Quorvane.app";
    QTest::newRow("XML's own characters") << "/Users/a&b/<dev> \"x\" 'y'/Quorvane.app";
    QTest::newRow("spaces and Cyrillic") << "/Users/анна/Мои программы/Quorvane.app";
  }

  void launchAgent() {
    QFETCH(QString, bundle);
    const QByteArray plist = login::launchAgent(bundle);
    QString label;
    QCOMPARE(programArguments(plist, &label), (QStringList{"/usr/bin/open", bundle}));
    QCOMPARE(label, QStringLiteral("com.quorvane.app.login"));
    QVERIFY(plist.contains("<key>RunAtLoad</key>\n\t<true/>"));
    QVERIFY(plist.contains("<key>LimitLoadToSessionType</key>\n\t<string>Aqua</string>"));
    QVERIFY(!plist.contains("/bin/sh"));
  }

  // Written whole and renamed into place: a link to the old file keeps the
  // old contents, nothing else is left in the folder, the folders are made;
  // removed, and removing what is not there is no failure.
  void writeAndRemove() {
    QTemporaryDir dir;
    const QString path = dir.filePath("config/autostart/quorvane.desktop");
    QVERIFY(!login::present(path));
    QVERIFY(login::write(path, "first\n"));
    QVERIFY(login::present(path));
    QCOMPARE(contents(path), QByteArray("first\n"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0644));

    const QString old = dir.filePath("config/autostart/old");
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(old).constData()), 0);
    QVERIFY(login::write(path, "second\n"));
    QCOMPARE(contents(path), QByteArray("second\n"));
    QCOMPARE(contents(old), QByteArray("first\n"));
    QCOMPARE(QDir(dir.filePath("config/autostart")).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"old", "quorvane.desktop"}));

    QVERIFY(login::remove(path));
    QVERIFY(!login::present(path));
    QVERIFY(login::remove(path));
    QVERIFY(QFile::exists(old));
  }

  // What cannot be written or removed is told in one Russian sentence that
  // names the file; nothing is left behind.
  void failures_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("start");
    QTest::newRow("the folder is a file") << "write" << "Не удалось создать папку ";
    QTest::newRow("the entry is a folder") << "write over a folder" << "Не удалось записать ";
    QTest::newRow("removing a folder with files") << "remove a folder" << "Не удалось удалить ";
  }

  void failures() {
    QFETCH(QString, what);
    QFETCH(QString, start);
    QTemporaryDir dir;
    QString path = dir.filePath("autostart/quorvane.desktop");
    if (what == "write") {
      QFile file(dir.filePath("autostart"));
      QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
      QVERIFY(QDir().mkpath(path));
      QFile inside(path + "/x");
      QVERIFY(inside.open(QIODevice::WriteOnly));
    }
    const auto done = what.startsWith("write") ? login::write(path, "entry\n") : login::remove(path);
    QVERIFY(!done);
    QVERIFY2(done.error().startsWith(start), qPrintable(done.error()));
    QVERIFY2(done.error().contains(what == "write" ? dir.filePath("autostart") : path), qPrintable(done.error()));
    QVERIFY2(done.error().endsWith('.'), qPrintable(done.error()));
    QCOMPARE(done.error().count('\n'), 0);
    QVERIFY(!login::present(path));
    if (what != "write") {
      QCOMPARE(QDir(dir.filePath("autostart")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
               QStringList{"quorvane.desktop"});
    }
  }
};

}  // namespace qv

QTEST_MAIN(qv::LoginEntryTest)
#include "login_entry_test.moc"
