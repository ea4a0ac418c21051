#include "main_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QListWidget>
#include <QSplitter>
#include <QStackedWidget>

#include "about_section.h"
#include "connection_section.h"
#include "diagnostic_section.h"
#include "exclusions_section.h"
#include "settings_section.h"
#include "sidebar.h"
#include "style.h"
#include "vpn_model.h"

namespace qv {
namespace {

struct Row {
  const char* title;
  const char* symbol;
  int tag;
};

const Row kRows[] = {
    {"Подключение", "lock.shield", 0},       {"Диагностика", "waveform.path.ecg", 2},
    {"Настройки", "gearshape", 3},           {"Исключения", "arrow.triangle.branch", 4},
    {"О приложении", "info.circle", 5},
};

// The detail area asks for the room of its largest section, so the window
// opens (and grows) to fit any of them; a plain stack would ask for the
// height of the section shown at the time only.
class DetailArea : public QStackedWidget {
 public:
  using QStackedWidget::QStackedWidget;
  QSize sizeHint() const override { return layout()->sizeHint().expandedTo(minimumSize()); }
  bool hasHeightForWidth() const override { return false; }
};

constexpr int kTagRole = Qt::UserRole;

}  // namespace

MainView::MainView(VPNModel& model, UrlOpener openUrl, QWidget* parent) : QWidget(parent), model_(model) {
  setWindowTitle(QStringLiteral("Quorvane"));

  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName(QStringLiteral("splitView"));
  splitter_->setChildrenCollapsible(false);

  sidebar_ = new Sidebar(splitter_);
  sidebar_->setObjectName(QStringLiteral("sidebar"));
  sidebar_->setAccessibleName(QStringLiteral("Разделы"));
  sidebar_->setMinimumWidth(kSidebarMinWidth);
  for (const Row& row : kRows) {
    auto* item = new QListWidgetItem(QString::fromUtf8(row.title), sidebar_);
    item->setData(kTagRole, row.tag);
    item->setData(Sidebar::kSymbolRole, QString::fromLatin1(row.symbol));
    item->setData(Qt::AccessibleTextRole, QString::fromUtf8(row.title));
  }
  sidebar_->refreshIcons();

  detail_ = new DetailArea(splitter_);
  detail_->setObjectName(QStringLiteral("detail"));
  detail_->setMinimumSize(kDetailMinWidth, kDetailMinHeight);
  connection_ = new ConnectionSection(model_, detail_);
  diagnostic_ = new DiagnosticSection(model_, openUrl, detail_);
  settings_ = new SettingsSection(model_, detail_);
  exclusions_ = new ExclusionsSection(model_, detail_);
  about_ = new AboutSection(openUrl, detail_);
  for (QWidget* section : {static_cast<QWidget*>(connection_), static_cast<QWidget*>(diagnostic_),
                           static_cast<QWidget*>(settings_), static_cast<QWidget*>(exclusions_),
                           static_cast<QWidget*>(about_)}) {
    detail_->addWidget(section);
  }

  splitter_->addWidget(sidebar_);
  splitter_->addWidget(detail_);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  // A hairline, no grip: the divider can still be dragged.
  splitter_->setHandleWidth(1);
  styleDivider();

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter_);

  connect(sidebar_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (item) setTab(item->data(kTagRole).toInt());
  });
  connect(exclusions_, &ExclusionsSection::siteInputChanged, this, &MainView::setSiteInput);

  setTab(0);
}

QWidget* MainView::currentSection() const { return detail_->currentWidget(); }

void MainView::setTab(int tab) {
  tab_ = tab;
  int row = -1;
  for (int i = 0; i < sidebar_->count(); ++i) {
    if (sidebar_->item(i)->data(kTagRole).toInt() == tab) row = i;
  }
  {
    const QSignalBlocker blocker(sidebar_);
    sidebar_->setCurrentRow(row);
    if (row < 0) sidebar_->clearSelection();
  }
  QWidget* section = connection_;
  switch (tab) {
    case 2: section = diagnostic_; break;
    case 3: section = settings_; break;
    case 4: section = exclusions_; break;
    case 5: section = about_; break;
    default: break;
  }
  detail_->setCurrentWidget(section);
  emit tabChanged(tab_);
}

void MainView::setSiteInput(const QString& text) {
  if (text == siteInput_) return;
  siteInput_ = text;
  exclusions_->setSiteInput(text);
  emit siteInputChanged(siteInput_);
}

void MainView::styleDivider() {
  splitter_->setStyleSheet(QStringLiteral("QSplitter#splitView::handle { background-color: %1; }")
                               .arg(style::separator(palette()).name()));
}

void MainView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    style::restyle(this);
    styleDivider();
  }
}

}  // namespace qv
