// The settings section: the profile's DNS and MTU as the helper reports
// them, and the statement that there is no kill switch, with a note that the
// profile is changed by reinstalling. Nothing here can be edited. A form
// padded by 24 points.
#pragma once

#include <QWidget>

class QLabel;

namespace qv {

class VPNModel;

class SettingsSection : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsSection(VPNModel& model, QWidget* parent = nullptr);

  static constexpr int kPadding = 24;

  void render();

 private:
  VPNModel& model_;
  QLabel* dns_;
  QLabel* mtu_;
};

}  // namespace qv
