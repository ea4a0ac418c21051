/*
 * Questions each widget through the interface Qt gives to assistive technology instead of the
 * widget's own getters. A wrong role, a stale name or a factory that was not installed therefore
 * shows up here. The widgets are built with the same helper functions the app's sections use.
 */
#include "accessible_widgets.h"

#include <QAccessible>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace qv {

class AccessibleWidgetsTest : public QObject {
  Q_OBJECT

 private slots:
  // A group is seen as one named element whose children are separate.
  void groupKeepsItsChildren() {
    AccessibleGroup group("Подключение");
    auto* layout = new QVBoxLayout(&group);
    layout->addWidget(makeText("Отключено", "a", &group));
    layout->addWidget(makeButton("Подключить", "b", &group));
    group.show();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&group);
    QCOMPARE(iface->role(), QAccessible::Grouping);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Подключение"));
    // The layout is also a child object of the group but not a widget, so only the label and the
    // button count.
    QCOMPARE(iface->childCount(), 2);
    QCOMPARE(iface->child(0)->text(QAccessible::Name), QStringLiteral("Отключено"));
    QCOMPARE(iface->child(1)->text(QAccessible::Name), QStringLiteral("Подключить"));
    QCOMPARE(iface->child(1)->role(), QAccessible::Button);
  }

  // The name follows the text as it changes.
  void namesFollowTheText() {
    QWidget parent;
    QLabel* label = makeText("Подключение", "state", &parent);
    // The label already has a name from makeText, so this checks that a later change replaces it.
    setText(label, "Подключено");
    QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), QStringLiteral("Подключено"));
    QLineEdit field(&parent);
    setPlaceholder(&field, "example.com или https://example.com");
    QCOMPARE(QAccessible::queryAccessibleInterface(&field)->text(QAccessible::Name),
             QStringLiteral("example.com или https://example.com"));
  }

  void linkIsPressable() {
    LinkButton link("Инструкция по установке");
    QSignalSpy clicked(&link, &LinkButton::clicked);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&link);
    QCOMPARE(iface->role(), QAccessible::Link);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Инструкция по установке"));
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The click is delivered before doAction returns, so the spy needs no waiting.
    QCOMPARE(clicked.size(), 1);
  }
};

}  // namespace qv

QTEST_MAIN(qv::AccessibleWidgetsTest)
#include "accessible_widgets_test.moc"
