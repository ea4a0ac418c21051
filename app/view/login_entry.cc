#include "login_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace qv::login {
namespace {

QString xmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

// A desktop entry's Exec argument: in double quotes, with `"`, `` ` ``, `$`
// and `\` escaped by a backslash; then the value itself escapes each
// backslash again and doubles `%` (a field code otherwise).
QString execArgument(const QString& program) {
  QString quoted;
  for (const QChar ch : program) {
    if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') || ch == QLatin1Char('\\')) {
      quoted += QLatin1Char('\\');
    }
    quoted += ch;
  }
  quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  // A line break would end the value: written as the escape the key reads.
  quoted.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  quoted.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
  return quoted;
}

// "… reason." as one sentence.
QString sentence(const QString& start, const QString& reason) {
  QString text = start + QStringLiteral(": ") + reason.trimmed();
  if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
  return text;
}

}  // namespace

QString launchAgentPath() {
  return QDir::homePath() + QStringLiteral("/Library/LaunchAgents/") + QString::fromLatin1(kLaunchAgentLabel) +
         QStringLiteral(".plist");
}

QByteArray launchAgent(const QString& bundlePath) {
  const QString text = QStringLiteral(
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n"
                           "<dict>\n"
                           "\t<key>Label</key>\n"
                           "\t<string>%1</string>\n"
                           "\t<key>ProgramArguments</key>\n"
                           "\t<array>\n"
                           "\t\t<string>/usr/bin/open</string>\n"
                           "\t\t<string>%2</string>\n"
                           "\t</array>\n"
                           "\t<key>RunAtLoad</key>\n"
                           "\t<true/>\n"
                           "\t<key>LimitLoadToSessionType</key>\n"
                           "\t<string>Aqua</string>\n"
                           "</dict>\n"
                           "</plist>\n")
                           .arg(QString::fromLatin1(kLaunchAgentLabel), xmlEscaped(bundlePath));
  return text.toUtf8();
}

QString autostartPath() {
  QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
  if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return QDir::cleanPath(config + QStringLiteral("/autostart/quorvane.desktop"));
}

QByteArray autostartEntry(const QString& program) {
  return (QStringLiteral("[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=Quorvane\n"
                         "Exec=") +
          execArgument(program) +
          QStringLiteral("\n"
                         "Terminal=false\n"
                         "X-GNOME-Autostart-enabled=true\n"))
      .toUtf8();
}

bool present(const QString& path) { return QFileInfo(path).isFile(); }

std::expected<void, QString> write(const QString& path, const QByteArray& content) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) {
    return std::unexpected(QStringLiteral("Не удалось создать папку ") + folder + QLatin1Char('.'));
  }
  // A temporary file beside it, renamed over it when complete.
  QSaveFile file(path);
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
      !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                           QFileDevice::ReadOther) ||
      !file.commit()) {
    const QString reason = file.errorString();
    file.cancelWriting();
    return std::unexpected(sentence(QStringLiteral("Не удалось записать ") + path, reason));
  }
  return {};
}

std::expected<void, QString> remove(const QString& path) {
  QFile file(path);
  if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) return {};
  if (!file.remove()) return std::unexpected(sentence(QStringLiteral("Не удалось удалить ") + path, file.errorString()));
  return {};
}

}  // namespace qv::login
