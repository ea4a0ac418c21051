/*
 * Draws one SVG at each listed size, encodes every drawing as PNG and joins them behind a file
 * header. Any failure gives an empty result, never a partial file.
 */
#include "app_icon.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

namespace qv::icns {
namespace {

struct Entry {
  const char* type;
  int side;
};

constexpr Entry kEntries[] = {{"icp4", 16},  {"icp5", 32},  {"icp6", 64},   {"ic07", 128},
                              {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}};

// Lengths are stored with the high byte first whatever the machine: 1008 becomes 00 00 03 F0.
void appendLength(QByteArray& out, quint32 length) {
  const quint32 big = qToBigEndian(length);
  out.append(reinterpret_cast<const char*>(&big), sizeof big);
}

}  // namespace

QByteArray fromSvg(const QString& svgPath) {
  QSvgRenderer renderer(svgPath);
  if (!renderer.isValid()) return {};
  QByteArray body;
  for (const Entry& entry : kEntries) {
    QImage image(entry.side, entry.side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      // The inner block ends the painter before the image is encoded.
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      renderer.render(&painter, QRectF(0, 0, entry.side, entry.side));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    body.append(entry.type, 4);
    // The length includes the entry's own 8 bytes of type and length, so a 1000-byte PNG records
    // 1008.
    appendLength(body, static_cast<quint32>(png.size() + 8));
    body.append(png);
  }
  QByteArray file("icns", 4);
  appendLength(file, static_cast<quint32>(body.size() + 8));
  file.append(body);
  return file;
}

}  // namespace qv::icns
