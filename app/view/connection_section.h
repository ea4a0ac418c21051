// The connection section, the window's first and default page: the state
// icon, the state word, the server line, the external IPv4 line, the
// current traffic rates while connected (a caption), the first
// line of the model's message (or, with none, of the sentence saying that
// the kill switch holds the traffic back), the one primary button that
// connects or disconnects, «Снять блокировку» while the kill switch holds
// the traffic back and no tunnel is up (it disconnects, which lifts the
// block), and the kill-switch note (whether the switch is
// on). A vertical stack centred in the page, 18 points apart, padded by 32,
// and one accessibility group whose
// children stay separate elements. Everything is read from the model and
// redrawn on each of its notifications; the button calls `perform`.
#pragma once

#include <QWidget>

#include "accessible_widgets.h"

class QLabel;
class QPushButton;

namespace qv {

class Decoration;

class VPNModel;

class ConnectionSection : public QWidget {
  Q_OBJECT
 public:
  explicit ConnectionSection(VPNModel& model, QWidget* parent = nullptr);

  static constexpr int kSpacing = 18;
  static constexpr int kPadding = 32;
  static constexpr qreal kIconPoints = 62;

  // Redraws from the model.
  void render();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void pressPrimary();

  VPNModel& model_;
  AccessibleGroup* stack_;
  Decoration* icon_;
  QLabel* stateWord_;
  QLabel* serverLine_;
  QLabel* externalIPLine_;
  QLabel* ratesLine_;
  QLabel* messageLine_;
  QLabel* helperHintLine_;
  QPushButton* primaryButton_;
  QPushButton* liftBlockButton_;
  QLabel* killSwitchNote_;
};

}  // namespace qv
