#include "preferences.h"

#include <QSettings>
#include <memory>
#include <utility>

namespace qv {
namespace {

const QString kOpenAtLogin = QStringLiteral("preferences/openAtLogin");
const QString kConnectAtLaunch = QStringLiteral("preferences/connectAtLaunch");

std::unique_ptr<QSettings> settingsIn(const QString& file) {
  if (file.isEmpty()) return std::make_unique<QSettings>();
  return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

}  // namespace

Preferences::Preferences(QString file, QObject* parent) : QObject(parent), file_(std::move(file)) {
  const auto settings = settingsIn(file_);
  openAtLogin_ = settings->value(kOpenAtLogin, false).toBool();
  connectAtLaunch_ = settings->value(kConnectAtLaunch, false).toBool();
}

void Preferences::setOpenAtLogin(bool on) {
  openAtLogin_ = on;
  store(kOpenAtLogin, on);
}

void Preferences::setConnectAtLaunch(bool on) {
  connectAtLaunch_ = on;
  store(kConnectAtLaunch, on);
}

void Preferences::store(const QString& key, bool on) {
  settingsIn(file_)->setValue(key, on);  // written when the settings object goes
  emit changed();
}

}  // namespace qv
