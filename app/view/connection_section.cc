#include "connection_section.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "display_text.h"
#include "form.h"
#include "primary_button.h"
#include "style.h"
#include "symbols.h"
#include "vpn_model.h"

namespace qv {
namespace {

const QString kConnected = QStringLiteral("connected");
const QString kNoKillSwitchNote =
    QStringLiteral("Kill Switch пока не реализован. При обрыве возможно прямое соединение.");
const QString kLiftBlock = QStringLiteral("Снять блокировку");
const QString kKillSwitchOnNote =
    QStringLiteral("Kill Switch включён: при обрыве трафик не выходит мимо туннеля.");

QString primaryTitle(const std::optional<QString>& action) {
  if (!action) return QStringLiteral("Проверяем состояние…");
  if (*action == QStringLiteral("disconnect")) return QStringLiteral("Отключить");
  return QStringLiteral("Подключить");
}

}  // namespace

ConnectionSection::ConnectionSection(VPNModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("connectionPage"));
  // The stack is centred vertically (stretches above and below it), and
  // scrolls when the window is too low for it.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new FormPage(0, this);
  outer->addWidget(page);
  page->layout()->setSpacing(0);
  page->layout()->insertStretch(0, 1);
  stack_ = new AccessibleGroup(QStringLiteral("Подключение"), page->content());
  stack_->setObjectName(QStringLiteral("connectionSection"));
  page->add(stack_);

  auto* layout = new QVBoxLayout(stack_);
  layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  layout->setSpacing(kSpacing);

  auto centred = [&](QLabel* label, bool wraps) {
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(wraps);
    layout->addWidget(label);
    return label;
  };
  icon_ = new Decoration(stack_);
  icon_->setObjectName(QStringLiteral("stateIcon"));
  layout->addWidget(icon_);
  stateWord_ = centred(makeText(QString(), QStringLiteral("stateWord"), stack_), true);
  style::setFont(stateWord_, style::Font::LargeTitleBold);
  serverLine_ = centred(makeText(QString(), QStringLiteral("serverLine"), stack_), true);
  style::setColour(serverLine_, style::Colour::Secondary);
  externalIPLine_ = centred(makeText(QString(), QStringLiteral("externalIPLine"), stack_), true);
  style::setFont(externalIPLine_, style::Font::Callout);
  ratesLine_ = centred(makeText(QString(), QStringLiteral("ratesLine"), stack_), true);
  style::setFont(ratesLine_, style::Font::Caption);
  style::setColour(ratesLine_, style::Colour::Secondary);
  messageLine_ = centred(makeText(QString(), QStringLiteral("messageLine"), stack_), true);
  style::setFont(messageLine_, style::Font::Callout);
  style::setColour(messageLine_, style::Colour::Orange);
  // Under a helper out of reach: where macOS may have switched it off.
  helperHintLine_ = centred(makeText(QString(), QStringLiteral("helperHintLine"), stack_), true);
  style::setFont(helperHintLine_, style::Font::Caption);
  style::setColour(helperHintLine_, style::Colour::Secondary);

  primaryButton_ = new PrimaryButton(stack_);
  primaryButton_->setObjectName(QStringLiteral("primaryButton"));
  QFont large = primaryButton_->font();
  large.setPointSizeF(large.pointSizeF() * 15.0 / 13.0);
  primaryButton_->setFont(large);
  layout->addWidget(primaryButton_, 0, Qt::AlignHCenter);
  connect(primaryButton_, &QPushButton::clicked, this, &ConnectionSection::pressPrimary);

  // While the kill switch holds the traffic back and no tunnel is up: the
  // disconnect that lifts the block, beside the connect.
  liftBlockButton_ = new QPushButton(kLiftBlock, stack_);
  liftBlockButton_->setObjectName(QStringLiteral("liftBlockButton"));
  liftBlockButton_->setAccessibleName(kLiftBlock);
  layout->addWidget(liftBlockButton_, 0, Qt::AlignHCenter);
  connect(liftBlockButton_, &QPushButton::clicked, this, [this] { model_.perform(QStringLiteral("disconnect")); });

  killSwitchNote_ = centred(makeText(kNoKillSwitchNote, QStringLiteral("killSwitchNote"), stack_), true);
  style::setFont(killSwitchNote_, style::Font::Caption);
  style::setColour(killSwitchNote_, style::Colour::Secondary);

  for (auto signal : {&VPNModel::statusChanged, &VPNModel::messageChanged, &VPNModel::busyChanged,
                      &VPNModel::installedChanged, &VPNModel::externalIPChanged, &VPNModel::trafficChanged}) {
    connect(&model_, signal, this, &ConnectionSection::render);
  }
  render();
}

void ConnectionSection::render() {
  const auto& status = model_.status();
  const bool connected = status && status->status == kConnected;

  const style::Colour iconRole = connected ? style::Colour::Green : style::Colour::Secondary;
  style::setColour(icon_, iconRole);
  const int iconSize = qRound(kIconPoints * logicalDpiY() / 72.0);
  icon_->setPixmap(symbols::pixmap(model_.symbol(), iconSize, style::colour(iconRole, palette()), devicePixelRatioF()));

  setText(stateWord_, model_.label());
  setText(serverLine_, status && status->endpoint ? QStringLiteral("Амстердам · Нидерланды")
                                                  : QStringLiteral("Профиль не установлен"));

  const auto& ip = model_.externalIP();
  if (ip) setText(externalIPLine_, QStringLiteral("Внешний IPv4: ") + *ip + QStringLiteral(" · ") + display::echoHost());
  externalIPLine_->setVisible(ip.has_value());

  const auto& rates = model_.traffic().current();
  if (rates && connected) setText(ratesLine_, display::rates(rates->rx, rates->tx));
  ratesLine_->setVisible(rates.has_value() && connected);

  // The message first; with none, why the tunnel waits, then why the
  // traffic is held back.
  QString message = model_.message();
  if (message.isEmpty()) message = model_.waiting().isEmpty() ? model_.blocked() : model_.waiting();
  setText(messageLine_, display::firstLine(message));
  messageLine_->setVisible(!message.isEmpty());
  setText(helperHintLine_, model_.helperHint());
  helperHintLine_->setVisible(!model_.helperHint().isEmpty());

  const auto action = model_.primaryAction();
  setText(primaryButton_, primaryTitle(action));
  primaryButton_->setEnabled(!model_.busy() && model_.installed() && action.has_value());
  liftBlockButton_->setVisible(model_.liftBlockOffered());
  liftBlockButton_->setEnabled(!model_.busy() && model_.installed());

  setText(killSwitchNote_, model_.killSwitch() ? kKillSwitchOnNote : kNoKillSwitchNote);
}

void ConnectionSection::pressPrimary() {
  if (const auto action = model_.primaryAction()) model_.perform(*action);
}

void ConnectionSection::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) render();
}

}  // namespace qv
