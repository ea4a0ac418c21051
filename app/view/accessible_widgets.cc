/*
 * Keeps the text a widget shows and the name assistive technology reads in step, and supplies the
 * accessible interfaces that Qt's defaults do not give. The group and link constructors install
 * one factory on first use, and Qt then asks it for an interface by class name. The link's
 * interface turns a press action into an ordinary click, so both ways of pressing reach the same
 * signal.
 */
#include "accessible_widgets.h"

#include <QPainter>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>

namespace qv {
namespace {

// A link that presses its button.
class AccessibleLink : public QAccessibleWidget {
 public:
  explicit AccessibleLink(LinkButton* button) : QAccessibleWidget(button, QAccessible::Link) {}

  QString text(QAccessible::Text t) const override {
    // Read from the accessible name that setText stored, so a link whose text is changed by the
    // member setText alone would keep its old name here.
    if (t == QAccessible::Name) return widget()->accessibleName();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.focusable = true;
    return s;
  }
  QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      // click() emits the same signal as the mouse does, and does nothing while the button is
      // disabled.
      static_cast<LinkButton*>(widget())->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

// Qt tries the object's own class name and then its base classes. The match needs the full name
// with the namespace, and Q_OBJECT in the class to provide it. Null leaves the object to Qt's
// other factories.
QAccessibleInterface* factory(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  if (className == QLatin1String("qv::AccessibleGroup")) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
  }
  if (className == QLatin1String("qv::LinkButton")) return new AccessibleLink(static_cast<LinkButton*>(object));
  return nullptr;
}

void installFactory() {
  // The static initialiser runs once however many widgets are built, so the factory is not
  // registered again.
  static const bool installed = [] {
    QAccessible::installFactory(&factory);
    return true;
  }();
  (void)installed;
}

}  // namespace

// Unchanged texts are left alone: a name change is announced to assistive
// technology, and the model notifies every few seconds.
void setText(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
  if (label->accessibleName() != text) label->setAccessibleName(text);
}

void setText(QAbstractButton* button, const QString& text) {
  if (button->text() != text) button->setText(text);
  if (button->accessibleName() != text) button->setAccessibleName(text);
}

void setPlaceholder(QLineEdit* field, const QString& placeholder) {
  field->setPlaceholderText(placeholder);
  field->setAccessibleName(placeholder);
}

QLabel* makeText(const QString& text, const QString& objectName, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(objectName);
  // Without this the label would guess the format, and a text that looks like markup would be
  // rendered instead of shown as written.
  label->setTextFormat(Qt::PlainText);
  setText(label, text);
  return label;
}

QPushButton* makeButton(const QString& text, const QString& objectName, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(objectName);
  setText(button, text);
  return button;
}

AccessibleGroup::AccessibleGroup(const QString& accessibleName, QWidget* parent) : QWidget(parent) {
  installFactory();
  setAccessibleName(accessibleName);
}

LinkButton::LinkButton(const QString& text, QWidget* parent) : QPushButton(parent) {
  installFactory();
  // Qualified because the button's own setText hides the free function, which also sets the
  // accessible name.
  qv::setText(this, text);
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  // Style sheets write the :: of a namespace as --, so this selector matches qv::LinkButton.
  setStyleSheet(QStringLiteral("qv--LinkButton { border: none; padding: 0; color: palette(link); "
                               "text-decoration: underline; text-align: left; }"));
}

Decoration::Decoration(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void Decoration::setPixmap(const QPixmap& pixmap) {
  pixmap_ = pixmap;
  // The size hint comes from the picture, so the layout has to ask for it again.
  updateGeometry();
  update();
}

QSize Decoration::sizeHint() const { return pixmap_.deviceIndependentSize().toSize(); }

void Decoration::paintEvent(QPaintEvent*) {
  if (pixmap_.isNull()) return;
  QPainter painter(this);
  const QSize size = pixmap_.deviceIndependentSize().toSize();
  // Centred across and held to the top: a picture 32 wide in a widget 100 wide starts at (100 -
  // 32) / 2 = 34.
  painter.drawPixmap(QRect(QPoint((width() - size.width()) / 2, 0), size), pixmap_);
}

}  // namespace qv
