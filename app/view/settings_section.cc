#include "settings_section.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <utility>

#include "accessible_widgets.h"
#include "display_text.h"
#include "form.h"
#include "preferences.h"
#include "style.h"
#include "vpn_model.h"

namespace qv {
namespace {

// A check box named as it reads, on the leading side as a Mac's settings
// put one.
QWidget* checkRow(const QString& text, const QString& objectName, QWidget* parent, QCheckBox** box) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  *box = new QCheckBox(row);
  (*box)->setObjectName(objectName);
  setText(*box, text);
  layout->addWidget(*box);
  layout->addStretch(1);
  return row;
}

}  // namespace

SettingsSection::SettingsSection(VPNModel& model, QWidget* parent, LoginItemSystem system)
    : QWidget(parent), model_(model), system_(std::move(system)) {
  setObjectName(QStringLiteral("settingsSection"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new FormPage(kPadding, this);
  layout->addWidget(page);

  auto* group = new FormGroup(QString(), page->content());
  group->addRow(labelledRow(QStringLiteral("DNS профиля"), QStringLiteral("dnsValue"), group, &dns_));
  group->addRow(labelledRow(QStringLiteral("MTU профиля"), QStringLiteral("mtuValue"), group, &mtu_));
  group->addRow(killSwitchRow(group));
  auto* note = makeText(
      QStringLiteral("DNS и MTU задаются в локальном профиле. Изменение профиля требует переустановки helper."),
      QStringLiteral("settingsNote"), group);
  note->setWordWrap(true);
  style::setColour(note, style::Colour::Secondary);
  group->addRow(note);
  page->add(group);
  page->add(startGroup(page->content()));

  for (auto signal : {&VPNModel::statusChanged, &VPNModel::busyChanged, &VPNModel::installedChanged}) {
    connect(&model_, signal, this, &SettingsSection::render);
  }
  // A change made in any window, or in System Settings while the app was
  // in the background.
  connect(&model_.preferences(), &Preferences::changed, this, [this] {
    readLoginItem();
    render();
  });
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) readLoginItem();
  });
  render();
  readLoginItem();
}

QWidget* SettingsSection::killSwitchRow(QWidget* parent) {
  QWidget* row = checkRow(QStringLiteral("Kill Switch"), QStringLiteral("killSwitchToggle"), parent, &killSwitch_);
  // Only the user's clicks: a box set from the model runs nothing.
  connect(killSwitch_, &QCheckBox::clicked, this, [this](bool checked) {
    model_.setKillSwitch(checked);
    render();  // shows the model's setting again when the model refused to start
  });
  return row;
}

QWidget* SettingsSection::startGroup(QWidget* parent) {
  auto* group = new FormGroup(QString(), parent);
  group->setObjectName(QStringLiteral("startGroup"));
  group->addRow(checkRow(QStringLiteral("Открывать при входе"), QStringLiteral("openAtLoginToggle"), group,
                         &openAtLogin_));

  approvalRow_ = new QWidget(group);
  auto* approval = new QHBoxLayout(approvalRow_);
  approval->setContentsMargins(0, 0, 0, 0);
  auto* note = makeText(QStringLiteral("macOS ждёт вашего разрешения: Системные настройки → Основные → "
                                       "Объекты входа."),
                        QStringLiteral("loginApprovalNote"), approvalRow_);
  note->setWordWrap(true);
  style::setColour(note, style::Colour::Secondary);
  approval->addWidget(note, 1);
  openPane_ = makeButton(QStringLiteral("Открыть объекты входа"), QStringLiteral("loginItemsButton"), approvalRow_);
  approval->addWidget(openPane_, 0, Qt::AlignVCenter);
  approvalRow_->hide();
  group->addRow(approvalRow_);

  loginError_ = makeText(QString(), QStringLiteral("loginItemError"), group);
  loginError_->setWordWrap(true);
  style::setColour(loginError_, style::Colour::Orange);
  loginError_->hide();
  group->addRow(loginError_);

  group->addRow(checkRow(QStringLiteral("Подключаться при запуске приложения"), QStringLiteral("connectAtLaunchToggle"),
                         group, &connectAtLaunch_));

  connect(openAtLogin_, &QCheckBox::clicked, this, [this](bool checked) {
    const auto done = system_.set(checked);
    setText(loginError_, done ? QString() : done.error());
    loginError_->setVisible(!done);
    if (!done) {
      readLoginItem();  // as the system has it
      return;
    }
    showLoginItem(*done);
    model_.preferences().setOpenAtLogin(checked);
  });
  connect(openPane_, &QPushButton::clicked, this, [this] { system_.openPane(); });
  connect(connectAtLaunch_, &QCheckBox::clicked, this,
          [this](bool checked) { model_.preferences().setConnectAtLaunch(checked); });
  return group;
}

void SettingsSection::readLoginItem() { showLoginItem(system_.state()); }

void SettingsSection::showLoginItem(platform::LoginItemState state) {
  const QSignalBlocker quiet(openAtLogin_);
  openAtLogin_->setChecked(state != platform::LoginItemState::Off);
  approvalRow_->setVisible(state == platform::LoginItemState::NeedsApproval);
  openPane_->setVisible(system_.paneAvailable());
}

void SettingsSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  readLoginItem();
}

void SettingsSection::render() {
  const auto& status = model_.status();
  setText(dns_, status && status->dns ? *status->dns : display::kMissing);
  setText(mtu_, status && status->mtu ? QString::number(*status->mtu) : display::kMissing);
  const bool busy = model_.busy();
  killSwitch_->setEnabled(!busy && model_.installed() && status.has_value());
  if (!busy) {
    const QSignalBlocker quiet(killSwitch_);
    killSwitch_->setChecked(model_.killSwitch());
  }
  const QSignalBlocker quiet(connectAtLaunch_);
  connectAtLaunch_->setChecked(model_.preferences().connectAtLaunch());
}

}  // namespace qv
