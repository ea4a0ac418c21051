/*
 * Draws the received and sent rates as two lines on a shared scale, with a caption naming the
 * colours and the scale's top. Each `trafficChanged` from the model runs `update_`, which renews
 * the accessible name and asks for a repaint; `paintEvent` then reads the history from the model
 * again. The widget keeps no samples of its own, and the model, held by reference, must outlive
 * it.
 */
#include "traffic_graph.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "display_text.h"
#include "style.h"
#include "vpn_model.h"

namespace qv {
namespace {

constexpr int kCaption = 18;  // the caption row under the plot
constexpr int kMargin = 2;

}  // namespace

TrafficGraph::TrafficGraph(VPNModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(&model_, &VPNModel::trafficChanged, this, &TrafficGraph::update_);
  // Sets the accessible name before the first signal arrives.
  update_();
}

QSize TrafficGraph::sizeHint() const { return {320, kHeight}; }
QSize TrafficGraph::minimumSizeHint() const { return {160, kHeight}; }

QString TrafficGraph::summary() const {
  const auto& rates = model_.traffic().current();
  if (!rates) return QStringLiteral("Нет данных о трафике");
  return display::rates(rates->rx, rates->tx);
}

void TrafficGraph::update_() {
  setAccessibleName(summary());
  // Only schedules the painting, so several changes in a row can end in one repaint.
  update();
}

void TrafficGraph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  const QRectF plot(kMargin, kMargin, width() - 2 * kMargin, height() - kCaption - 2 * kMargin);
  const QColor rxColour = style::accent(pal);
  const QColor txColour = style::colour(style::Colour::Green, pal);

  p.setPen(QPen(style::separator(pal), 1));
  p.drawLine(plot.bottomLeft(), plot.bottomRight());

  const auto& series = model_.traffic();
  const auto& points = series.history();
  // Starting at 1 keeps `yOf` from dividing by zero; with no traffic both lines lie on the
  // baseline.
  double top = 1;
  for (const auto& point : points) top = std::max({top, point.rates.rx, point.rates.tx});
  if (series.newest() && !points.empty()) {
    // Time is measured back from the newest sample, not from the clock, so the lines stay put
    // between samples.
    const auto end = *series.newest();
    const double window = std::chrono::duration<double>(TrafficSeries::kWindow).count();
    auto xOf = [&](TrafficSeries::Instant at) {
      const double back = std::chrono::duration<double>(end - at).count();
      // A point half a window old lands in the middle; one older than the window is held at the
      // left edge.
      return plot.right() - plot.width() * std::clamp(back / window, 0.0, 1.0);
    };
    // Qt's y grows downwards: with a top of 200, a rate of 50 is drawn a quarter of the height
    // above the baseline.
    auto yOf = [&](double rate) { return plot.bottom() - plot.height() * rate / top; };
    // Sent first, so that the received line lies over it where they cross.
    for (bool rx : {false, true}) {
      QPainterPath path;
      for (const auto& point : points) {
        const QPointF at(xOf(point.at), yOf(rx ? point.rates.rx : point.rates.tx));
        // A new run lifts the pen, so a break in the samples is not bridged by a line. The check
        // for an empty path covers a history whose first point does not start a run: `lineTo`
        // would otherwise draw from (0, 0).
        if (point.startsRun || path.elementCount() == 0) {
          path.moveTo(at);
        } else {
          path.lineTo(at);
        }
      }
      p.setPen(QPen(rx ? rxColour : txColour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(path);
    }
  }

  // The caption: the colours, and the scale's top over five minutes.
  QFont small = style::font(style::Font::Caption, font());
  p.setFont(small);
  const QRectF caption(plot.left(), plot.bottom() + 3, plot.width(), kCaption - 3);
  const qreal swatch = 8;
  qreal x = caption.left();
  for (bool rx : {true, false}) {
    p.setPen(Qt::NoPen);
    p.setBrush(rx ? rxColour : txColour);
    p.drawRoundedRect(QRectF(x, caption.center().y() - swatch / 2, swatch, swatch), 2, 2);
    x += swatch + 4;
    const QString name = rx ? QStringLiteral("приём") : QStringLiteral("передача");
    p.setPen(style::colour(style::Colour::Secondary, pal));
    p.drawText(QRectF(x, caption.top(), caption.width(), caption.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    // Measured with the same font the painter uses, so the second swatch starts 12 pixels after
    // the first name.
    x += QFontMetricsF(small).horizontalAdvance(name) + 12;
  }
  // The cast drops the fraction, and an idle graph passes 1 here, the starting value of `top`. The
  // text is drawn with the secondary pen left by the loop.
  const QString scale = QStringLiteral("до ") + display::byteCount(static_cast<std::uint64_t>(top)) +
                        QStringLiteral("/с · 5 мин");
  p.drawText(caption, Qt::AlignRight | Qt::AlignVCenter, scale);
}

}  // namespace qv
