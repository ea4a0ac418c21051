#include "primary_button.h"

#include <QPainter>
#include <QPainterPath>

#include "style.h"

namespace qv {
namespace {

constexpr qreal kButtonRadius = 7;
constexpr int kPaddingH = 22;
constexpr int kPaddingV = 7;
constexpr qreal kRingWidth = 3;

}  // namespace

PrimaryButton::PrimaryButton(QWidget* parent) : QPushButton(parent) {
  setAttribute(Qt::WA_Hover);
  setAutoDefault(false);
}

QSize PrimaryButton::sizeHint() const {
  const QFontMetrics fm = fontMetrics();
  return {fm.horizontalAdvance(text()) + 2 * kPaddingH + 2 * kRing, fm.height() + 2 * kPaddingV + 2 * kRing};
}

QColor PrimaryButton::fillColour() const {
  if (!isEnabled()) return style::separator(palette());
  const QColor accent = style::accent(palette());
  return isDown() ? accent.darker(120) : accent;
}

QColor PrimaryButton::textColour() const {
  return isEnabled() ? QColor(Qt::white) : style::colour(style::Colour::Secondary, palette());
}

void PrimaryButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF body = QRectF(rect()).adjusted(kRing, kRing, -kRing, -kRing);
  QPainterPath path;
  path.addRoundedRect(body, kButtonRadius, kButtonRadius);
  painter.fillPath(path, fillColour());
  if (hasFocus()) {
    QColor ring = style::accent(palette());
    ring.setAlphaF(0.5f);
    painter.setPen(QPen(ring, kRingWidth));
    const qreal out = kRingWidth / 2;
    painter.drawRoundedRect(body.adjusted(-out, -out, out, out), kButtonRadius + out, kButtonRadius + out);
  }
  painter.setFont(font());
  painter.setPen(textColour());
  painter.drawText(body, Qt::AlignCenter, text());
}

}  // namespace qv
