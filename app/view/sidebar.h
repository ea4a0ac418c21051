// The window's sidebar as a Mac draws one: rows on the window's own
// background, each an icon in the accent colour and a title; the selected
// row a rounded, inset band of the accent colour with white text and icon
// (grey with ordinary text while the window is inactive); no focus frame.
// A single selection that no click or key can clear: a click on the
// selected row with ⌘ held, a click below the rows and ⌘-Space leave it
// as it is. The selection is set (or cleared) only by the program.
#pragma once

#include <QListWidget>

namespace qv {

class Sidebar : public QListWidget {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 28;
  static constexpr int kIconSize = 18;
  // Symbol names are kept in each item under this role.
  static constexpr int kSymbolRole = Qt::UserRole + 1;

  explicit Sidebar(QWidget* parent = nullptr);

  // Paints the symbols again for the current palette and accent colour.
  void refreshIcons();
  // As wide as the minimum width set on it: the window opens with the
  // sidebar at its narrowest, as a Mac sidebar does.
  QSize sizeHint() const override;

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;
  void changeEvent(QEvent* event) override;

 private:
  void applyPalette();
};

}  // namespace qv
