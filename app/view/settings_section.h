// The settings section: the profile's DNS and MTU as the helper reports
// them, with a note that the profile is changed by reinstalling, and the
// kill switch: a check box that shows the setting of the last status and
// turns it on or off through the model (`setKillSwitch`). The box can be
// used only with a status and no action running; while the switch's action
// runs it keeps what the user chose, and when the action ends it shows the
// model's setting again (the old one when the action failed).
//
// Below them, the user's two choices about starting (Preferences):
//
// - «Открывать при входе» shows what the system reports of the app's login
//   item (platform::loginItemState), read when the section is made, shown,
//   and when the app becomes active again (the user may have changed it in
//   System Settings meanwhile), and after any window changed it. A click
//   turns the login item on or off and keeps the choice; a failure leaves
//   the box as the system reports and shows the system's sentence below,
//   in orange, until the next click. While macOS waits for the user's
//   approval the box is ticked and a note says where to give it, with
//   «Открыть объекты входа» beside it where the system has that pane.
// - «Подключаться при запуске приложения» is kept as the user ticks it;
//   the next start of the app acts on it (VPNModel).
//
// Nothing else here can be edited. A form padded by 24 points.
#pragma once

#include <QString>
#include <QWidget>
#include <expected>
#include <functional>

#include "desktop_platform.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace qv {

class VPNModel;

// What the section asks of the system about the login item: the platform
// unit's; tests replace it.
struct LoginItemSystem {
  std::function<platform::LoginItemState()> state = &platform::loginItemState;
  std::function<std::expected<platform::LoginItemState, QString>(bool)> set = &platform::setLoginItem;
  std::function<bool()> paneAvailable = &platform::loginItemsPaneAvailable;
  std::function<void()> openPane = &platform::openLoginItemsPane;
};

class SettingsSection : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsSection(VPNModel& model, QWidget* parent = nullptr, LoginItemSystem system = LoginItemSystem());

  static constexpr int kPadding = 24;

  void render();
  // Asks the system for the login item's state again and shows it.
  void readLoginItem();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* killSwitchRow(QWidget* parent);
  QWidget* startGroup(QWidget* parent);
  void showLoginItem(platform::LoginItemState state);

  VPNModel& model_;
  LoginItemSystem system_;
  QLabel* dns_;
  QLabel* mtu_;
  QCheckBox* killSwitch_;
  QCheckBox* openAtLogin_;
  QWidget* approvalRow_;
  QPushButton* openPane_;
  QLabel* loginError_;
  QCheckBox* connectAtLaunch_;
};

}  // namespace qv
