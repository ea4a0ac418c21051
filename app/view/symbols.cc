/*
 * Turns the named SVG drawings into icons and pixmaps, either as a mask for the desktop to tint or
 * already painted in a given colour. Names are checked against the fixed list in `resourcePath`,
 * whose empty result the callers turn into a null icon or pixmap.
 */
#include "symbols.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace qv::symbols {

QStringList names() {
  return {QStringLiteral("lock.shield"),       QStringLiteral("lock.shield.fill"),
          QStringLiteral("waveform.path.ecg"), QStringLiteral("gearshape"),
          QStringLiteral("arrow.triangle.branch"), QStringLiteral("info.circle")};
}

QString resourcePath(const QString& name) {
  if (!names().contains(name)) return {};
  return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

QIcon templateIcon(const QString& name) {
  const QString path = resourcePath(name);
  if (path.isEmpty()) return {};
  QIcon icon(path);
  icon.setIsMask(true);
  return icon;
}

QPixmap pixmap(const QString& name, int logicalSize, const QColor& colour, qreal devicePixelRatio) {
  const QString path = resourcePath(name);
  if (path.isEmpty() || logicalSize <= 0) return {};
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return {};
  // Size in device pixels: 18 at a ratio of 1.5 gives a side of 27.
  const int side = qRound(logicalSize * devicePixelRatio);
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is converted below.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, side, side));
    // Keep the drawing's coverage, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn scales the fill by the alpha already there: a half covered edge pixel gets the
    // colour at half alpha, an empty one stays empty.
    painter.fillRect(image.rect(), colour);
  }
  QPixmap result = QPixmap::fromImage(image);
  // Without this a 36 pixel image made for 18 at ratio 2 would be drawn at twice its size.
  result.setDevicePixelRatio(devicePixelRatio);
  return result;
}

// The colours are fixed in the pixmaps, so a new palette or pixel ratio needs a new icon.
QIcon tintedIcon(const QString& name, int logicalSize, const QColor& normal, const QColor& selected,
                 qreal devicePixelRatio) {
  QIcon icon;
  icon.addPixmap(pixmap(name, logicalSize, normal, devicePixelRatio), QIcon::Normal);
  icon.addPixmap(pixmap(name, logicalSize, selected, devicePixelRatio), QIcon::Selected);
  return icon;
}

}  // namespace qv::symbols
