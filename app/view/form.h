// The building blocks of the form sections (diagnostics, settings, site
// exceptions): a page that scrolls when the window is too small for it, with
// its padding; groups of rows on a rounded background, optionally titled;
// and labelled rows with the title on the leading side and the value as
// plain text on the trailing side.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace qv {

// A scrolling page whose content is padded by `padding` on all edges; rows
// and groups are added to `content()` top to bottom, and a stretch at the
// end keeps them at the top.
class FormPage : public QWidget {
  Q_OBJECT
 public:
  FormPage(int padding, QWidget* parent = nullptr);
  QWidget* content() const { return content_; }
  QVBoxLayout* layout() const { return layout_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // Adds a widget before the closing stretch.
  void add(QWidget* widget);
  // The whole content's size: a window opens large enough to show the page
  // without scrolling when the screen allows.
  QSize sizeHint() const override;

 protected:
  // The content's layout changed (rows came or went): so did the hint.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* layout_;
};

// A group of rows drawn on a rounded background, with thin lines between
// the rows and an optional title above it.
class FormGroup : public QWidget {
  Q_OBJECT
 public:
  explicit FormGroup(const QString& title = QString(), QWidget* parent = nullptr);
  // The title label; null for an untitled group.
  QLabel* title() const { return title_; }
  // Appends a row (any widget); hidden rows take no room and draw no line.
  void addRow(QWidget* row);
  // Inserts a row before the row at `index` of the rows added so far.
  void insertRow(int index, QWidget* row);
  int rowCount() const;

 private:
  class Box;
  QLabel* title_ = nullptr;
  Box* box_;
};

// A row with `title` on the leading side and `value` (plain text, named
// `valueObjectName`) on the trailing side.
QWidget* labelledRow(const QString& title, const QString& valueObjectName, QWidget* parent, QLabel** value);

}  // namespace qv
