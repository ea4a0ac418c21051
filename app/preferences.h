// The user's choices in the settings section, kept between launches in the
// app's settings (QSettings: an INI file when one is given, as the tests
// do; otherwise the app's own place, on a Mac the preferences domain
// com.quorvane.Quorvane), beside the remembered window frame:
//
// - `openAtLogin` ("preferences/openAtLogin"): the user asked for the app
//   to open when they log in. Whether it does is the system's to say (see
//   platform::loginItemState); this is the choice as last made here.
// - `connectAtLaunch` ("preferences/connectAtLaunch"): the app connects by
//   itself when it starts and its first status finds the tunnel down (see
//   VPNModel).
//
// Both are off until the user turns them on. They are read once, when the
// object is made, and written at once on every change; `changed` tells the
// views of every window.
#pragma once

#include <QObject>
#include <QString>

namespace qv {

class Preferences : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool openAtLogin READ openAtLogin WRITE setOpenAtLogin NOTIFY changed)
  Q_PROPERTY(bool connectAtLaunch READ connectAtLaunch WRITE setConnectAtLaunch NOTIFY changed)

 public:
  // `file`: an INI file; empty for the app's own settings.
  explicit Preferences(QString file = QString(), QObject* parent = nullptr);

  bool openAtLogin() const { return openAtLogin_; }
  bool connectAtLaunch() const { return connectAtLaunch_; }
  void setOpenAtLogin(bool on);
  void setConnectAtLaunch(bool on);

 signals:
  void changed();

 private:
  void store(const QString& key, bool on);

  const QString file_;
  bool openAtLogin_ = false;
  bool connectAtLaunch_ = false;
};

}  // namespace qv
