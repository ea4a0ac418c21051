// The prominent button of the connection section, drawn as a Mac draws a
// default button in a large size: filled with the user's accent colour,
// white text, rounded corners; darker while pressed, grey while disabled.
// While it has the keyboard focus a ring of the accent colour surrounds
// it, as the system's focus ring does (the room for the ring is part of
// the button's size, so it is never clipped).
#pragma once

#include <QPushButton>

namespace qv {

class PrimaryButton : public QPushButton {
  Q_OBJECT
 public:
  static constexpr int kRing = 4;  // room for the focus ring on each side

  explicit PrimaryButton(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // The colours it is drawn in now: fill and text.
  QColor fillColour() const;
  QColor textColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace qv
