/*
 * Builds the section with an opener that only records or ignores addresses, so no test starts
 * another application. The widgets are then found by object name, which makes those names part of
 * what the tests rely on. One test compares the texts, one follows the link from a press to the
 * recorded address, and one measures positions in an area much larger than the content.
 */
#include "about_section.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "style.h"
#include "view_test_support.h"

namespace qv {

using test::child;

class AboutSectionTest : public QObject {
  Q_OBJECT

 private slots:
  void texts() {
    AboutSection section([](const QUrl&) {});
    QStringList texts;
    // The children come in the order they were created, so the comparison below fixes the order of
    // the texts as well as their wording.
    for (QWidget* w : section.findChildren<QWidget*>()) {
      if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
    }
    QCOMPARE(texts, (QStringList{
                        "Quorvane",
                        "Локальный клиент для собственного сервера AmneziaWG 3.1.",
                        "Статус и счётчики считываются из системного помощника. Доступность ChatGPT и Codex "
                        "проверяется отдельно на устройстве владельца.",
                        "Инструкция по установке",
                    }));
    auto* source = child<QLabel>(&section, "aboutSource");
    QCOMPARE(source->palette().color(QPalette::WindowText), style::colour(style::Colour::Secondary, section.palette()));
    QVERIFY(child<QLabel>(&section, "aboutTitle")->font().bold());
  }

  // The link opens the guide beside the helper as a local file, by a click
  // and through assistive technology.
  void linkOpensTheGuide() {
    // Declared before the section because the opener writes to it by reference.
    QList<QUrl> opened;
    AboutSection section([&](const QUrl& url) { opened << url; });
    section.show();
    auto* link = child<QPushButton>(&section, "guideLink");
    QVERIFY(link);
    QTest::mouseClick(link, Qt::LeftButton);
    const QUrl guide = QUrl::fromLocalFile("/Library/Application Support/Quorvane/SETUP_MAC.md");
    QCOMPARE(opened, QList<QUrl>{guide});
    QVERIFY(guide.isLocalFile());

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(link);
    QCOMPARE(iface->role(), QAccessible::Link);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Инструкция по установке"));
    QAccessibleActionInterface* actions = iface->actionInterface();
    QVERIFY(actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The press action calls the button's click directly, so the second address is already in the
    // list on the next line.
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(opened, (QList<QUrl>{guide, guide}));
  }

  // Pinned to the top-leading corner however large the area.
  void staysAtTheTop() {
    AboutSection section([](const QUrl&) {});
    section.resize(800, 900);
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    auto* title = child<QLabel>(&section, "aboutTitle");
    QCOMPARE(title->geometry().topLeft(), QPoint(AboutSection::kPadding, AboutSection::kPadding));
    auto* link = child<QPushButton>(&section, "guideLink");
    // At a height of 900 the link, the lowest item, must end above 450, which fails if the stretch
    // under it is lost.
    QVERIFY(link->geometry().bottom() < section.height() / 2);
  }
};

}  // namespace qv

QTEST_MAIN(qv::AboutSectionTest)
#include "about_section_test.moc"
