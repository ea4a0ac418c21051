#include "symbols.h"

#include <QFile>
#include <QGuiApplication>
#include <QTest>

namespace qv {

class SymbolsTest : public QObject {
  Q_OBJECT

 private slots:
  void eachSymbolIsDrawn_data() {
    QTest::addColumn<QString>("name");
    for (const QString& name : symbols::names()) QTest::newRow(qPrintable(name)) << name;
  }

  // Painted in the colour asked for, with some but not all of the square
  // covered, at the device pixel ratio.
  void eachSymbolIsDrawn() {
    QFETCH(QString, name);
    QVERIFY(QFile::exists(symbols::resourcePath(name)));
    const QColor green(30, 150, 60);
    const QPixmap pixmap = symbols::pixmap(name, 24, green, 2.0);
    QCOMPARE(pixmap.size(), QSize(48, 48));
    QCOMPARE(pixmap.devicePixelRatio(), 2.0);
    const QImage image = pixmap.toImage();
    int covered = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() == 255) {
          ++covered;
          QCOMPARE(c.rgb(), green.rgb());
        }
      }
    }
    QVERIFY2(covered > 48 * 48 / 20 && covered < 48 * 48 * 3 / 4, qPrintable(QString::number(covered)));

    const QIcon icon = symbols::templateIcon(name);
    QVERIFY(!icon.isNull());
    QVERIFY(icon.isMask());
    QVERIFY(!icon.pixmap(22).isNull());
  }

  // The filled shield and the outline differ (the menu-bar icon changes).
  void stateSymbolsDiffer() {
    const QImage outline = symbols::pixmap("lock.shield", 22, Qt::black).toImage();
    const QImage filled = symbols::pixmap("lock.shield.fill", 22, Qt::black).toImage();
    QVERIFY(outline != filled);
  }

  // The sidebar's symbols are outlines: the inside of the gear between its
  // hole and its teeth is empty, its rim is drawn.
  void gearIsAnOutline() {
    const QImage gear = symbols::pixmap("gearshape", 48, Qt::black).toImage();
    QCOMPARE(gear.pixelColor(24, 13).alpha(), 0);  // between the hole and the rim
    QVERIFY(gear.pixelColor(24, 4).alpha() > 0);   // the top tooth's edge
    QVERIFY(gear.pixelColor(24 + 6, 24).alpha() > 0 || gear.pixelColor(24 + 7, 24).alpha() > 0);  // the hole's ring
  }

  void unknownName() {
    QVERIFY(symbols::resourcePath("lock.open").isEmpty());
    QVERIFY(symbols::templateIcon("lock.open").isNull());
    QVERIFY(symbols::pixmap("lock.open", 22, Qt::black).isNull());
  }
};

}  // namespace qv

QTEST_MAIN(qv::SymbolsTest)
#include "symbols_test.moc"
