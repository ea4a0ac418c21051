#include "sidebar.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include "style.h"
#include "symbols.h"

namespace qv {
namespace {

constexpr int kInset = 10;      // the band's distance from the sidebar's edges
constexpr int kBandRadius = 6;  // its corners
constexpr int kTextGap = 7;     // between icon and title
constexpr int kLeading = 8;     // from the band's edge to the icon

class SidebarDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const bool selected = (opt.state & QStyle::State_Selected) != 0;
    // The band is the accent colour whenever the window is the active one,
    // wherever the keyboard focus is inside it.
    const bool active = opt.widget ? opt.widget->isActiveWindow() : (opt.state & QStyle::State_Active) != 0;
    const QPalette& pal = opt.palette;
    const QRect band = opt.rect.adjusted(kInset, 1, -kInset, -1);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) {
      const QColor fill = active ? style::accent(pal) : style::separator(pal).darker(105);
      QPainterPath path;
      path.addRoundedRect(QRectF(band), kBandRadius, kBandRadius);
      painter->fillPath(path, fill);
    }
    const int iconSize = opt.decorationSize.width();
    const QRect iconRect(band.left() + kLeading, band.center().y() - iconSize / 2 + 1, iconSize, iconSize);
    opt.icon.paint(painter, iconRect, Qt::AlignCenter, selected && active ? QIcon::Selected : QIcon::Normal);

    const QRect textRect(iconRect.right() + 1 + kTextGap, band.top(), band.right() - iconRect.right() - kTextGap - 4,
                         band.height());
    painter->setFont(opt.font);
    painter->setPen(selected && active ? QColor(Qt::white) : pal.color(QPalette::WindowText));
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                      opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, textRect.width()));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const int width = 2 * kInset + kLeading + opt.decorationSize.width() + kTextGap +
                      opt.fontMetrics.horizontalAdvance(opt.text) + 4;
    return {width, Sidebar::kRowHeight};
  }
};

}  // namespace

Sidebar::Sidebar(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new SidebarDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFrameShape(QFrame::NoFrame);
  setIconSize(QSize(kIconSize, kIconSize));
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setViewportMargins(0, 6, 0, 6);
  applyPalette();
}

QItemSelectionModel::SelectionFlags Sidebar::selectionCommand(const QModelIndex& index, const QEvent*) const {
  // Never a toggle or a clear: a click (with any modifier) or a key on a
  // row selects that row; anything else leaves the selection alone.
  if (!index.isValid()) return QItemSelectionModel::NoUpdate;
  return QItemSelectionModel::ClearAndSelect;
}

QSize Sidebar::sizeHint() const { return {minimumWidth(), QListWidget::sizeHint().height()}; }

void Sidebar::refreshIcons() {
  const QColor normal = style::accent(palette());
  for (int i = 0; i < count(); ++i) {
    QListWidgetItem* it = item(i);
    it->setIcon(symbols::tintedIcon(it->data(kSymbolRole).toString(), kIconSize, normal, Qt::white,
                                    devicePixelRatioF()));
  }
}

void Sidebar::applyPalette() {
  // The rows lie on the window's own background.
  QPalette pal = palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::Base, pal.color(group, QPalette::Window));
  }
  setPalette(pal);
}

void Sidebar::changeEvent(QEvent* event) {
  QListWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    // Set from the new theme's window colour, not from the one set last.
    if (event->type() == QEvent::ApplicationPaletteChange) {
      setPalette(QPalette());
      applyPalette();
    }
    refreshIcons();
  }
}

}  // namespace qv
