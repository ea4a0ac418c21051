#include "form.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "accessible_widgets.h"
#include "style.h"

namespace qv {
namespace {

constexpr int kRowPaddingH = 10;
constexpr int kRowPaddingV = 7;
constexpr int kRadius = 8;
constexpr int kGroupSpacing = 16;  // between groups on a page

}  // namespace

FormPage::FormPage(int padding, QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new QWidget(scroll_);
  content_->setObjectName(QStringLiteral("formContent"));
  content_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  layout_ = new QVBoxLayout(content_);
  layout_->setContentsMargins(padding, padding, padding, padding);
  layout_->setSpacing(kGroupSpacing);
  layout_->addStretch(1);
  scroll_->setWidget(content_);
  outer->addWidget(scroll_);
  content_->installEventFilter(this);
}

bool FormPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::eventFilter(watched, event);
}

void FormPage::add(QWidget* widget) { layout_->insertWidget(layout_->count() - 1, widget); }

QSize FormPage::sizeHint() const { return content_->sizeHint(); }

// The rounded background with a line between visible rows.
class FormGroup::Box : public QWidget {
 public:
  explicit Box(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(kRowPaddingH, kRowPaddingV, kRowPaddingH, kRowPaddingV);
    layout_->setSpacing(2 * kRowPaddingV);
  }
  QVBoxLayout* rows() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    QColor fill = pal.color(QPalette::Base);
    QColor line = pal.color(QPalette::WindowText);
    line.setAlphaF(0.12);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p.fillPath(path, fill);
    p.setPen(QPen(line, 1));
    p.drawPath(path);
    // Lines half way between consecutive visible rows.
    QWidget* previous = nullptr;
    for (int i = 0; i < layout_->count(); ++i) {
      QWidget* w = layout_->itemAt(i)->widget();
      if (!w || !w->isVisible()) continue;
      if (previous) {
        const int y = (previous->geometry().bottom() + w->geometry().top() + 1) / 2;
        p.drawLine(QPointF(kRowPaddingH, y + 0.5), QPointF(width() - kRowPaddingH, y + 0.5));
      }
      previous = w;
    }
  }

 private:
  QVBoxLayout* layout_;
};

FormGroup::FormGroup(const QString& title, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  if (!title.isEmpty()) {
    title_ = makeText(title, QStringLiteral("groupTitle"), this);
    QFont f = style::font(style::Font::BodyMedium, title_->font());
    f.setWeight(QFont::DemiBold);
    title_->setFont(f);
    title_->setContentsMargins(kRowPaddingH / 2, 0, 0, 0);
    layout->addWidget(title_);
  }
  box_ = new Box(this);
  layout->addWidget(box_);
}

void FormGroup::addRow(QWidget* row) { box_->rows()->addWidget(row); }

void FormGroup::insertRow(int index, QWidget* row) { box_->rows()->insertWidget(index, row); }

int FormGroup::rowCount() const { return box_->rows()->count(); }

QWidget* labelledRow(const QString& title, const QString& valueObjectName, QWidget* parent, QLabel** value) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(makeText(title, valueObjectName + QStringLiteral("Title"), row));
  layout->addStretch(1);
  *value = makeText(QString(), valueObjectName, row);
  (*value)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  (*value)->setTextInteractionFlags(Qt::NoTextInteraction);
  layout->addWidget(*value);
  return row;
}

}  // namespace qv
