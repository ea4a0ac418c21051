// Widgets whose text is what assistive technology reads (VoiceOver on a Mac,
// AT-SPI on Linux): every text and control carries its visible text as its
// accessible name, a section can be one named container of separate
// elements, and a link is exposed as a link that can be pressed.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QLineEdit;

namespace qv {

// Sets the text and the same accessible name (nothing when both are so).
void setText(QLabel* label, const QString& text);
void setText(QAbstractButton* button, const QString& text);
// A text field is named by its placeholder, the text it shows when empty.
void setPlaceholder(QLineEdit* field, const QString& placeholder);

// A label with `text` as its text and accessible name.
QLabel* makeText(const QString& text, const QString& objectName, QWidget* parent);
// A push button likewise.
QPushButton* makeButton(const QString& text, const QString& objectName, QWidget* parent);

// A plain container that assistive technology sees as one group with a name,
// whose children stay separate elements (a plain widget is left out of the
// tree on a Mac and its children are merged into the parent's).
class AccessibleGroup : public QWidget {
  Q_OBJECT
 public:
  explicit AccessibleGroup(const QString& accessibleName, QWidget* parent = nullptr);
};

// A text link: drawn in the palette's link colour, underlined, with a
// pointing-hand cursor; clicked like a button; exposed as a link whose press
// action clicks it.
class LinkButton : public QPushButton {
  Q_OBJECT
 public:
  explicit LinkButton(const QString& text, QWidget* parent = nullptr);
};

// A picture that only repeats what a text beside it says (the state icon
// above the state word): a plain widget with no name, so assistive
// technology passes over it instead of reading the text twice.
class Decoration : public QWidget {
  Q_OBJECT
 public:
  explicit Decoration(QWidget* parent = nullptr);
  void setPixmap(const QPixmap& pixmap);
  const QPixmap& pixmap() const { return pixmap_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap pixmap_;
};

}  // namespace qv
