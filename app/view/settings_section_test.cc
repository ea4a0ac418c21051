#include "settings_section.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QTest>

#include "view_test_support.h"

namespace qv {

using test::child;
using test::ModelRig;

class SettingsSectionTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(test::settle()); }

  void values_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("dns");
    QTest::addColumn<QString>("mtu");

    QTest::newRow("no status") << QByteArray("no socket") << "—" << "—";
    QTest::newRow("none reported") << test::kDisconnected << "—" << "—";
    QTest::newRow("both") << QByteArray(R"({"ok": true, "status": "connected", "dns": "10.8.0.1, 10.8.0.2", "mtu": 1280})")
                          << "10.8.0.1, 10.8.0.2" << "1280";
    QTest::newRow("empty dns") << QByteArray(R"({"ok": true, "dns": "", "mtu": 0})") << "" << "0";
  }

  // The values as reported, and nothing that takes input: no control, no
  // text the user can select or edit, nothing that takes the focus.
  void values() {
    QFETCH(QByteArray, status);
    QFETCH(QString, dns);
    QFETCH(QString, mtu);
    ModelRig rig(status);
    QVERIFY(rig.ready());
    SettingsSection section(rig.model());
    QCOMPARE(child<QLabel>(&section, "dnsValue")->text(), dns);
    QCOMPARE(child<QLabel>(&section, "mtuValue")->text(), mtu);
    QCOMPARE(child<QLabel>(&section, "killSwitchValue")->text(), QStringLiteral("Не реализован"));

    for (QWidget* w : section.findChildren<QWidget*>()) {
      const QString what = QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName();
      QVERIFY2(w->focusPolicy() == Qt::NoFocus || !w->isEnabled() || qobject_cast<QAbstractScrollArea*>(w),
               qPrintable(what + " takes the focus"));
      if (auto* label = qobject_cast<QLabel*>(w)) {
        QVERIFY2(!(label->textInteractionFlags() & (Qt::TextEditable | Qt::TextSelectableByMouse)), qPrintable(what));
      } else {
        QVERIFY2(!w->inherits("QAbstractButton") && !w->inherits("QLineEdit") && !w->inherits("QAbstractSpinBox") &&
                     !w->inherits("QComboBox") && !w->inherits("QTextEdit"),
                 qPrintable(what + " is a control"));
      }
    }
  }
};

}  // namespace qv

QTEST_MAIN(qv::SettingsSectionTest)
#include "settings_section_test.moc"
