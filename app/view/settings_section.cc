#include "settings_section.h"

#include <QHBoxLayout>
#include <QLabel>

#include "accessible_widgets.h"
#include "display_text.h"
#include "form.h"
#include "style.h"
#include "vpn_model.h"

namespace qv {

SettingsSection::SettingsSection(VPNModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("settingsSection"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new FormPage(kPadding, this);
  layout->addWidget(page);

  auto* group = new FormGroup(QString(), page->content());
  group->addRow(labelledRow(QStringLiteral("DNS профиля"), QStringLiteral("dnsValue"), group, &dns_));
  group->addRow(labelledRow(QStringLiteral("MTU профиля"), QStringLiteral("mtuValue"), group, &mtu_));
  QLabel* killSwitch = nullptr;
  group->addRow(labelledRow(QStringLiteral("Kill Switch"), QStringLiteral("killSwitchValue"), group, &killSwitch));
  setText(killSwitch, QStringLiteral("Не реализован"));
  auto* note = makeText(
      QStringLiteral("DNS и MTU задаются в локальном профиле. Изменение профиля требует переустановки helper."),
      QStringLiteral("settingsNote"), group);
  note->setWordWrap(true);
  style::setColour(note, style::Colour::Secondary);
  group->addRow(note);
  page->add(group);

  connect(&model_, &VPNModel::statusChanged, this, &SettingsSection::render);
  render();
}

void SettingsSection::render() {
  const auto& status = model_.status();
  setText(dns_, status && status->dns ? *status->dns : display::kMissing);
  setText(mtu_, status && status->mtu ? QString::number(*status->mtu) : display::kMissing);
}

}  // namespace qv
