#include "app_icon.h"

#include <QImage>
#include <QTest>
#include <QtEndian>

namespace qv {

class AppIconTest : public QObject {
  Q_OBJECT

 private slots:
  // An .icns container: "icns", its whole length, then one PNG entry per
  // size, each typed and measured, each image of its size and not empty.
  void bundleIcon() {
    const QByteArray icns = icns::fromSvg(QStringLiteral(QUORVANE_APP_ICON_SVG));
    QVERIFY(icns.size() > 8);
    QCOMPARE(icns.left(4), QByteArray("icns"));
    QCOMPARE(qFromBigEndian<quint32>(icns.constData() + 4), quint32(icns.size()));

    const QList<QPair<QByteArray, int>> expected{{"icp4", 16},  {"icp5", 32},  {"icp6", 64},  {"ic07", 128},
                                                 {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}};
    qsizetype at = 8;
    for (const auto& [type, side] : expected) {
      QVERIFY(at + 8 <= icns.size());
      QCOMPARE(icns.mid(at, 4), type);
      const quint32 length = qFromBigEndian<quint32>(icns.constData() + at + 4);
      const QImage image = QImage::fromData(icns.mid(at + 8, length - 8), "PNG");
      QCOMPARE(image.size(), QSize(side, side));
      QCOMPARE(image.pixelColor(side / 2, side / 2).alpha(), 255);  // drawn in the middle
      QCOMPARE(image.pixelColor(0, 0).alpha(), 0);                  // transparent corner
      at += length;
    }
    QCOMPARE(at, icns.size());
  }

  void unreadableDrawing() { QVERIFY(icns::fromSvg(QStringLiteral("/nonexistent.svg")).isEmpty()); }
};

}  // namespace qv

QTEST_MAIN(qv::AppIconTest)
#include "app_icon_test.moc"
