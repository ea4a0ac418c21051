#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

namespace qv::test {

FakeHelper::FakeHelper() {
  QDir(dir_.path()).mkpath(QStringLiteral("bin"));
  QDir(dir_.path()).mkpath(QStringLiteral("home"));
  install();
  answers_ = "{}";
  qputenv("QUORVANE_FAKE_HELPER_SCRIPT", QFile::encodeName(file(QStringLiteral("script.json"))));
  write();
}

FakeHelper::~FakeHelper() { qunsetenv("QUORVANE_FAKE_HELPER_SCRIPT"); }

void FakeHelper::install() { QFile::link(QStringLiteral(QUORVANE_FAKE_HELPER), path()); }
void FakeHelper::uninstall() { QFile::remove(path()); }

void FakeHelper::answer(const QString& args, const Answer& a) {
  QJsonObject all = QJsonDocument::fromJson(answers_).object();
  QJsonObject one{{"stdout_hex", QString::fromLatin1(a.out.toHex())},
                  {"stderr_hex", QString::fromLatin1(a.err.toHex())},
                  {"exit", a.exit},
                  {"repeat", a.repeat},
                  {"signal", a.signal}};
  if (!a.gate.isEmpty()) one.insert(QStringLiteral("gate"), a.gate);
  if (a.delayMs > 0) one.insert(QStringLiteral("delay_ms"), a.delayMs);
  all.insert(args, one);
  answers_ = QJsonDocument(all).toJson(QJsonDocument::Compact);
  write();
}

void FakeHelper::forget(const QString& args) {
  QJsonObject all = QJsonDocument::fromJson(answers_).object();
  all.remove(args);
  answers_ = QJsonDocument(all).toJson(QJsonDocument::Compact);
  write();
}

void FakeHelper::open(const QString& gatePath) {
  QFile f(gatePath);
  f.open(QIODevice::WriteOnly);
}

void FakeHelper::write() const {
  QJsonObject script{{"calls", file(QStringLiteral("calls"))},
                     {"answers", QJsonDocument::fromJson(answers_).object()}};
  // Written whole and renamed into place, so a run never reads half a script.
  const QString tmp = file(QStringLiteral("script.json.tmp"));
  QFile f(tmp);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    f.write(QJsonDocument(script).toJson());
    f.close();
    ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(file(QStringLiteral("script.json"))).constData());
  }
}

QStringList FakeHelper::calls() const {
  QFile f(file(QStringLiteral("calls")));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void FakeHelper::clearCalls() { QFile::remove(file(QStringLiteral("calls"))); }

QStringList FakeHelper::logLines() const {
  QFile f(logPath());
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList lines;
  for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    lines.append(line.section(QLatin1Char(' '), 1));  // drop the time stamp
  }
  return lines;
}

Recorder::Recorder(const VPNModel& model) {
  const VPNModel* m = &model;
  auto on = [this, m](void (VPNModel::*signal)(), const char* name, std::function<QString()> value) {
    QObject::connect(m, signal, m, [this, name, value] { events_.append({QString::fromLatin1(name), value()}); });
  };
  auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
  on(&VPNModel::statusChanged, "status", [m] { return show(m->status()); });
  on(&VPNModel::messageChanged, "message", [m] { return m->message(); });
  on(&VPNModel::busyChanged, "busy", [m, flag] { return flag(m->busy()); });
  on(&VPNModel::installedChanged, "installed", [m, flag] { return flag(m->installed()); });
  on(&VPNModel::externalIPChanged, "externalIP", [m] { return show(m->externalIP()); });
  on(&VPNModel::diagnosticMessageChanged, "diagnosticMessage", [m] { return m->diagnosticMessage(); });
  on(&VPNModel::lastActionErrorChanged, "lastActionError", [m] { return m->lastActionError(); });
  on(&VPNModel::exceptionsChanged, "exceptions", [m] { return show(m->exceptions()); });
  on(&VPNModel::exceptionMessageChanged, "exceptionMessage", [m] { return m->exceptionMessage(); });
  on(&VPNModel::exceptionBusyChanged, "exceptionBusy", [m, flag] { return flag(m->exceptionBusy()); });
}

QStringList Recorder::values(const QString& property) const {
  QStringList out;
  for (const auto& [name, value] : events_) {
    if (name == property) out.append(value);
  }
  return out;
}

QString Recorder::show(const std::optional<QString>& s) { return s ? *s : QStringLiteral("<absent>"); }

QString Recorder::show(const std::optional<VPNStatus>& s) {
  if (!s) return QStringLiteral("<absent>");
  return s->status ? *s->status : QStringLiteral("<no state>");
}

QString Recorder::show(const QList<SiteException>& list) {
  QStringList items;
  for (const auto& e : list) items.append(e.domain + (e.active ? QStringLiteral(":active") : QStringLiteral(":inactive")));
  return items.join(QLatin1Char(','));
}

std::unique_ptr<VPNModel> makeModel(const FakeHelper& helper, FakeClock& clock, const QString& settingsFile) {
  VPNModelOptions options;
  options.homeDir = helper.home();
  options.now = [&clock] { return clock.t; };
  options.settingsFile = settingsFile.isEmpty() ? helper.file(QStringLiteral("settings.ini")) : settingsFile;
  auto model = std::make_unique<VPNModel>(helper.path(), options);
  model->timer()->stop();
  return model;
}

bool settle(int timeoutMs) {
  return QTest::qWaitFor([] { return pendingHelperRuns() == 0; }, timeoutMs);
}

}  // namespace qv::test
