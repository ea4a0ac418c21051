/*
 * Stacks three labels and a link from the top down, and on a click passes the guide's address to
 * the opener function the constructor was given. The section opens nothing itself, so a caller
 * decides what opening means. The purpose label is kept in a member because the size hint measures
 * its text later.
 */
#include "about_section.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "accessible_widgets.h"
#include "style.h"

namespace qv {

QUrl AboutSection::guideURL() {
  return QUrl::fromLocalFile(QStringLiteral("/Library/Application Support/Quorvane/SETUP_MAC.md"));
}

AboutSection::AboutSection(UrlOpener openUrl, QWidget* parent) : QWidget(parent), openUrl_(std::move(openUrl)) {
  setObjectName(QStringLiteral("aboutSection"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  layout->setSpacing(kSpacing);

  auto* title = makeText(QStringLiteral("Quorvane"), QStringLiteral("aboutTitle"), this);
  style::setFont(title, style::Font::TitleBold);
  layout->addWidget(title);

  auto* purpose = purpose_ = makeText(QStringLiteral("Локальный клиент для собственного сервера AmneziaWG 3.1."),
                           QStringLiteral("aboutPurpose"), this);
  purpose->setWordWrap(true);
  layout->addWidget(purpose);

  auto* source = makeText(QStringLiteral("Статус и счётчики считываются из системного помощника. Доступность "
                                         "ChatGPT и Codex проверяется отдельно на устройстве владельца."),
                          QStringLiteral("aboutSource"), this);
  source->setWordWrap(true);
  style::setColour(source, style::Colour::Secondary);
  layout->addWidget(source);

  // Aligned left in the layout, so the link keeps its own width and the empty space beside it is
  // not clickable.
  auto* link = new LinkButton(QStringLiteral("Инструкция по установке"), this);
  link->setObjectName(QStringLiteral("guideLink"));
  layout->addWidget(link, 0, Qt::AlignLeft);
  connect(link, &LinkButton::clicked, this, [this] { openUrl_(guideURL()); });

  layout->addStretch(1);  // content pinned to the top
}

QSize AboutSection::sizeHint() const {
  const QSize laidOut = QWidget::sizeHint();
  // Measured from the font, since a wrapping label may ask for less: a text 400 pixels wide needs
  // 400 + 2 * 30 + 2 = 462.
  const int line = purpose_->fontMetrics().horizontalAdvance(purpose_->text()) + 2 * kPadding + 2;
  return {std::max(laidOut.width(), line), laidOut.height()};
}

}  // namespace qv
