#include "render_check.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace qv::render {
namespace {

// At least this share of the pixels must differ from the most common colour.
constexpr double kMinInk = 0.005;

QString nameOf(const QWidget* w) {
  const QString name = w->objectName();
  return (name.isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : name);
}

bool isScrollViewport(const QWidget* w) {
  auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
  return area && area->viewport() == w;
}

}  // namespace

QStringList clipped(QWidget* part, Scrolled scrolled) {
  QStringList found;
  const QList<QWidget*> all = part->findChildren<QWidget*>();
  for (QWidget* w : all) {
    if (!w->isVisible()) continue;
    if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w)) continue;
    const QString name = nameOf(w);
    // Every widget around it clips it: it must lie inside each of them.
    for (QWidget* outer = w->parentWidget(); outer; outer = outer->parentWidget()) {
      const QRect inOuter(w->mapTo(outer, QPoint(0, 0)), w->size());
      if (scrolled == Scrolled::Reachable && isScrollViewport(outer)) {
        if (inOuter.left() < 0 || inOuter.right() > outer->rect().right()) {
          found << name + QStringLiteral(": outside ") + nameOf(outer) + QStringLiteral(" sideways");
        }
        break;
      }
      if (!outer->rect().contains(inOuter)) {
        found << name + QStringLiteral(": outside ") + nameOf(outer);
        break;
      }
      if (outer == part || outer->isWindow()) break;
    }
    const QSize need = w->minimumSizeHint();
    if (w->width() < need.width() || w->height() < need.height()) {
      found << name + QStringLiteral(": smaller than its content");
    } else if (w->hasHeightForWidth() && w->height() < w->heightForWidth(w->width())) {
      found << name + QStringLiteral(": lines cut off");
    }
  }
  return found;
}

bool blank(QWidget* window, QWidget* part, const QImage& image) {
  if (image.isNull()) return true;
  const qreal ratio = image.devicePixelRatio();
  const QRect logical(part->mapTo(window, QPoint(0, 0)), part->size());
  const QRect area = QRect(logical.topLeft() * ratio, logical.size() * ratio).intersected(image.rect());
  if (area.isEmpty()) return true;
  QHash<QRgb, qint64> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  }
  qint64 most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) most = std::max(most, it.value());
  const qint64 total = qint64(area.width()) * area.height();
  return double(total - most) < kMinInk * double(total);
}

QStringList problems(QWidget* window, QWidget* part, const QImage& image, Scrolled scrolled) {
  QStringList found = clipped(part, scrolled);
  if (blank(window, part, image)) found.prepend(nameOf(part) + QStringLiteral(": blank"));
  return found;
}

}  // namespace qv::render
