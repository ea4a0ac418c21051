#include "main_view.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>

#include "sidebar.h"
#include "style.h"
#include "symbols.h"
#include "view_test_support.h"

namespace qv {
namespace {

using test::child;
using test::ModelRig;

const QByteArray kSites = R"({"ok": true, "exceptions": [
  {"domain": "example.com", "addresses": ["93.184.216.34"], "active": true},
  {"domain": "example.org", "active": false, "error": "Имя не найдено в DNS."}]})";

QListWidget* sidebar(const MainView& view) { return child<QListWidget>(&view, "sidebar"); }

QString sectionName(const MainView& view) { return view.currentSection()->objectName(); }

}  // namespace

class MainViewTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(test::settle()); }

  void freshWindow() {
    ModelRig rig;
    QVERIFY(rig.ready());
    MainView view(rig.model(), [](const QUrl&) {});
    QCOMPARE(view.windowTitle(), QStringLiteral("Quorvane"));
    QCOMPARE(view.tab(), 0);
    QCOMPARE(view.siteInput(), QString());
    QCOMPARE(sectionName(view), QStringLiteral("connectionPage"));
    QCOMPARE(sidebar(view)->currentRow(), 0);
    QVERIFY(sidebar(view)->item(0)->isSelected());
  }

  // Five rows: titles, tags and an icon each.
  void sidebarRows() {
    ModelRig rig;
    QVERIFY(rig.ready());
    MainView view(rig.model(), [](const QUrl&) {});
    QListWidget* list = sidebar(view);
    const QStringList symbolNames{"lock.shield", "waveform.path.ecg", "gearshape", "arrow.triangle.branch",
                                  "info.circle"};
    QStringList titles;
    QList<int> tags;
    QCOMPARE(list->count(), 5);
    for (int i = 0; i < list->count(); ++i) {
      titles << list->item(i)->text();
      const QIcon expected = symbols::tintedIcon(symbolNames[i], 18, style::accent(list->palette()), Qt::white);
      QCOMPARE(list->item(i)->icon().pixmap(18).toImage(), expected.pixmap(18).toImage());
      list->setCurrentRow(i);  // as a click selects it
      tags << view.tab();
    }
    QCOMPARE(titles, (QStringList{"Подключение", "Диагностика", "Настройки", "Исключения", "О приложении"}));
    QCOMPARE(tags, (QList<int>{0, 2, 3, 4, 5}));
  }

  void selectingShowsTheSection_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("section");
    QTest::newRow("Диагностика") << 1 << "diagnosticSection";
    QTest::newRow("Настройки") << 2 << "settingsSection";
    QTest::newRow("Исключения") << 3 << "exclusionsSection";
    QTest::newRow("О приложении") << 4 << "aboutSection";
    QTest::newRow("Подключение") << 0 << "connectionPage";
  }

  void selectingShowsTheSection() {
    QFETCH(int, row);
    QFETCH(QString, section);
    ModelRig rig;
    QVERIFY(rig.ready());
    MainView view(rig.model(), [](const QUrl&) {});
    view.show();
    QListWidget* list = sidebar(view);
    list->setCurrentRow(row == 0 ? 4 : 0);
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(sectionName(view), section);
  }

  // A tab no row writes shows the connection section, never an empty area.
  void tabsWithoutARow_data() {
    QTest::addColumn<int>("tab");
    QTest::newRow("0") << 0;
    QTest::newRow("1, skipped by the rows") << 1;
    QTest::newRow("6") << 6;
    QTest::newRow("negative") << -1;
    QTest::newRow("large") << 1000000;
  }

  void tabsWithoutARow() {
    QFETCH(int, tab);
    ModelRig rig;
    QVERIFY(rig.ready());
    MainView view(rig.model(), [](const QUrl&) {});
    view.setTab(4);
    view.setTab(tab);
    QCOMPARE(view.tab(), tab);
    QCOMPARE(sectionName(view), QStringLiteral("connectionPage"));
    QCOMPARE(sidebar(view)->selectedItems().size(), tab == 0 ? 1 : 0);
  }

  void tabsWithARow_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("section");
    QTest::addColumn<int>("row");
    QTest::newRow("2") << 2 << "diagnosticSection" << 1;
    QTest::newRow("3") << 3 << "settingsSection" << 2;
    QTest::newRow("4") << 4 << "exclusionsSection" << 3;
    QTest::newRow("5") << 5 << "aboutSection" << 4;
  }

  void tabsWithARow() {
    QFETCH(int, tab);
    QFETCH(QString, section);
    QFETCH(int, row);
    ModelRig rig;
    QVERIFY(rig.ready());
    MainView view(rig.model(), [](const QUrl&) {});
    view.setTab(tab);
    QCOMPARE(sectionName(view), section);
    QCOMPARE(sidebar(view)->currentRow(), row);
  }

  void siteInputSurvivesSwitching() {
    ModelRig rig;
    QVERIFY(rig.ready());
    MainView view(rig.model(), [](const QUrl&) {});
    view.show();
    view.setTab(4);
    auto* field = child<QLineEdit>(&view, "siteInput");
    QTest::keyClicks(field, "Example.com ");
    QCOMPARE(view.siteInput(), QStringLiteral("Example.com "));
    view.setTab(2);
    view.setTab(0);
    view.setTab(4);
    QCOMPARE(field->text(), QStringLiteral("Example.com "));
    QCOMPARE(view.siteInput(), QStringLiteral("Example.com "));
  }

  // No click or key clears the selection: ⌘-click on the selected row, a
  // click below the rows, ⌘-Space (Ctrl is ⌘ on a Mac).
  void selectionCannotBeCleared() {
    ModelRig rig;
    QVERIFY(rig.ready());
    MainView view(rig.model(), [](const QUrl&) {});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QListWidget* list = sidebar(view);
    list->setCurrentRow(2);
    QCOMPARE(view.tab(), 3);
    const QPoint onRow = list->visualItemRect(list->item(2)).center();
    const QPoint belowRows(list->viewport()->width() / 2, list->viewport()->height() - 5);
    QVERIFY(!list->itemAt(belowRows));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, onRow);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, belowRows);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, belowRows);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(2)});
    QCOMPARE(view.tab(), 3);
    // A click on another row still selects it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualItemRect(list->item(4)).center());
    QCOMPARE(view.tab(), 5);
  }

  // The sidebar lies on the window's background; the selected row is a
  // rounded band of the accent colour inset from the edges; the divider is
  // a hairline with no grip; the window opens at about its smallest width.
  void sidebarReadsAsAMacSidebar() {
    ModelRig rig;
    QVERIFY(rig.ready());
    MainView view(rig.model(), [](const QUrl&) {});
    view.resize(view.minimumSizeHint());
    view.show();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QListWidget* list = sidebar(view);
    QCOMPARE(list->width(), MainView::kSidebarMinWidth);
    QCOMPARE(child<QSplitter>(&view, "splitView")->handleWidth(), 1);

    const QImage shot = list->viewport()->grab().toImage();
    const QColor window = view.palette().color(QPalette::Window);
    const QRect band = list->visualItemRect(list->item(0));
    QCOMPARE(shot.pixelColor(band.left() + 3, band.center().y()), window);         // outside the inset
    QCOMPARE(shot.pixelColor(band.left() + 14, band.center().y()), style::accent(list->palette()));  // the band
    QCOMPARE(shot.pixelColor(band.left() + 10, band.top() + 1), window);           // a rounded corner
    QCOMPARE(shot.pixelColor(shot.width() / 2, shot.height() - 3), window);        // below the rows
    // The same with the keyboard focus elsewhere in the window.
    child<QWidget>(&view, "primaryButton")->setFocus();
    QTRY_VERIFY(!list->hasFocus());
    QCOMPARE(list->viewport()->grab().toImage().pixelColor(band.left() + 14, band.center().y()),
             style::accent(list->palette()));
  }

  // Not narrower than 170 + 430 points, not lower than 360.
  void minimumSize() {
    ModelRig rig;
    QVERIFY(rig.ready());
    MainView view(rig.model(), [](const QUrl&) {});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.resize(100, 100);
    QTest::qWait(0);
    QVERIFY2(view.width() >= 170 + 430, qPrintable(QString::number(view.width())));
    QVERIFY(view.height() >= 360);
    QVERIFY(sidebar(view)->width() >= 170);
    auto* detail = child<QStackedWidget>(&view, "detail");
    QVERIFY(detail->width() >= 430 && detail->height() >= 360);
  }

  // Two windows on one model: their own section and site field, the same
  // tunnel state.
  void twoWindows() {
    ModelRig rig(test::kConnected);
    QVERIFY(rig.ready());
    MainView first(rig.model(), [](const QUrl&) {});
    MainView second(rig.model(), [](const QUrl&) {});
    first.setTab(4);
    first.setSiteInput("example.com");
    QCOMPARE(second.tab(), 0);
    QCOMPARE(second.siteInput(), QString());
    QCOMPARE(child<QLineEdit>(&second, "siteInput")->text(), QString());
    QVERIFY(rig.showStatus(test::kDisconnected));
    for (MainView* view : {&first, &second}) {
      QCOMPARE(child<QLabel>(view, "stateWord")->text(), QStringLiteral("Отключено"));
    }
  }

  // What assistive technology reads is what is shown: every text and
  // control of every section is named by its visible text (a field by its
  // placeholder).
  void accessibleNames_data() {
    QTest::addColumn<int>("tab");
    for (int tab : {0, 2, 3, 4, 5}) QTest::newRow(qPrintable(QString::number(tab))) << tab;
  }

  void accessibleNames() {
    QFETCH(int, tab);
    ModelRig rig(R"({"ok": false, "status": "error", "interface": "utun4", "error": "Нет рукопожатия.\nподробности"})",
                 kSites, R"({"ok": true, "external_ip": "203.0.113.10", "diagnostic_error": "нет ответа"})");
    QVERIFY(rig.ready());
    MainView view(rig.model(), [](const QUrl&) {});
    view.setTab(tab);
    view.show();
    int checked = 0;
    for (QWidget* w : view.currentSection()->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      QString visible;
      if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->pixmap().isNull()) visible = label->text();
        else continue;  // the state icon: decoration, see ConnectionSectionTest
      } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        visible = button->text();
      } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
        visible = field->placeholderText();
      } else {
        continue;
      }
      QVERIFY2(!w->accessibleName().isEmpty() || visible.isEmpty(), qPrintable(w->objectName()));
      QCOMPARE(w->accessibleName(), visible);
      ++checked;
    }
    QVERIFY(checked >= 4);
  }
};

}  // namespace qv

QTEST_MAIN(qv::MainViewTest)
#include "main_view_test.moc"
