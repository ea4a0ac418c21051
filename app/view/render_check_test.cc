#include "render_check.h"

#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "main_view.h"
#include "menu_bar_extra.h"
#include "view_test_support.h"

namespace qv {
namespace {

using test::ModelRig;

// Everything a section can show at once: a message, an external address, a
// diagnostic error, sites with errors and an outcome text.
const QByteArray kBusyStatus =
    R"({"ok": false, "status": "connected", "interface": "utun4", "endpoint": "203.0.113.10:51820",
        "dns": "10.8.0.1", "mtu": 1380, "last_handshake": 1714566896, "rx": 123456789, "tx": 45678,
        "connected_since": "2024-05-01T15:34:56+03:00",
        "error": "Сервер давно не отвечал: последнее рукопожатие было больше трёх минут назад.\nподробности"})";
const QByteArray kSites = R"({"ok": true, "exceptions": [
  {"domain": "example.com", "addresses": ["93.184.216.34"], "active": true},
  {"domain": "пример.рф", "addresses": ["198.51.100.7", "203.0.113.77"], "active": true},
  {"domain": "private-only.test", "active": false,
   "error": "У сайта только частные адреса: такой маршрут в обход туннеля не строится."}]})";
const QByteArray kDiagnose =
    R"({"ok": true, "external_ip": "203.0.113.10", "diagnostic_error": "Сервис адреса ответил не адресом."})";

}  // namespace

class RenderCheckTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(test::settle()); }

  // Each section, full of content, renders complete at the window's own
  // size and at its smallest (where a form section scrolls instead).
  void eachSectionRendersComplete_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("smallest");
    for (int tab : {0, 2, 3, 4, 5}) {
      QTest::newRow(qPrintable(QStringLiteral("tab %1").arg(tab))) << tab << false;
    }
    for (int tab : {0, 2, 3, 4, 5}) {
      QTest::newRow(qPrintable(QStringLiteral("tab %1, smallest window").arg(tab))) << tab << true;
    }
  }

  void eachSectionRendersComplete() {
    QFETCH(int, tab);
    QFETCH(bool, smallest);
    ModelRig rig(kBusyStatus, kSites, kDiagnose);
    QVERIFY(rig.ready());
    rig.helper().answer("exclude add x", R"({"ok": false, "error": "Неверное имя сайта: x."})", 1);
    rig.model().updateException("add", "x");
    QVERIFY(test::settle());
    MainView view(rig.model(), [](const QUrl&) {});
    view.setTab(tab);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.resize(smallest ? QSize(1, 1) : view.sizeHint());
    QTest::qWait(0);
    const QImage image = view.grab().toImage();
    const QStringList problems = render::problems(&view, view.currentSection(), image,
                                                  smallest ? render::Scrolled::Reachable : render::Scrolled::Clipped);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
  }

  void theMenuRendersComplete() {
    ModelRig rig(test::kConnected);
    QVERIFY(rig.ready());
    MenuBarExtra extra(rig.model(), false);
    QMenu* menu = extra.menu();
    menu->popup(QPoint(10, 10));
    QVERIFY(QTest::qWaitFor([&] { return menu->isVisible(); }));
    const QImage image = menu->grab().toImage();
    const QStringList problems = render::problems(menu, menu, image);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
    menu->hide();
  }

  // The check itself: it fails on a blank render and on a clipped one.
  void findsABlankRender() {
    QWidget window;
    window.resize(300, 200);
    auto* part = new QWidget(&window);
    part->setGeometry(0, 0, 300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(render::blank(&window, part, window.grab().toImage()));
    QVERIFY(render::blank(&window, part, QImage()));

    auto* text = new QLabel("Подключено", part);
    text->setObjectName("stateWord");
    QFont f = text->font();
    f.setPointSize(24);
    text->setFont(f);
    text->adjustSize();
    text->show();
    QVERIFY(!render::blank(&window, part, window.grab().toImage()));
  }

  void findsClippedWidgets_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("problem");
    QTest::newRow("too narrow") << "narrow" << "label: smaller than its content";
    QTest::newRow("lines cut off") << "short" << "label: lines cut off";
    QTest::newRow("beyond its parent") << "outside" << "label: outside part";
    QTest::newRow("fits") << "fits" << "";
    QTest::newRow("scrolled out of view") << "scrolled" << "label: outside qt_scrollarea_viewport";
  }

  void findsClippedWidgets() {
    QFETCH(QString, how);
    QFETCH(QString, problem);
    QWidget window;
    window.resize(400, 300);
    auto* part = new QWidget(&window);
    part->setObjectName("part");
    part->setGeometry(0, 0, 400, 300);
    auto* label = new QLabel(part);
    label->setObjectName("label");
    if (how == "short") {
      label->setWordWrap(true);
      label->setText(QString("Длинный текст, который переносится на несколько строк. ").repeated(6));
      label->setGeometry(0, 0, 200, label->fontMetrics().height());
    } else {
      label->setText("Проверяем состояние…");
      const QSize need = label->sizeHint();
      if (how == "narrow") label->setGeometry(0, 0, need.width() / 2, need.height());
      if (how == "outside") label->setGeometry(350, 0, need.width(), need.height());
      if (how == "fits") label->setGeometry(0, 0, need.width(), need.height());
    }
    if (how == "scrolled") {
      // A tall page in a small scroll area: the label sits below the view.
      auto* area = new QScrollArea(part);
      area->setGeometry(0, 0, 400, 100);
      auto* page = new QWidget;
      page->resize(380, 1000);
      label->setParent(page);
      label->setGeometry(0, 500, label->sizeHint().width(), label->sizeHint().height());
      area->setWidget(page);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QStringList found = render::clipped(part);
    QCOMPARE(found, problem.isEmpty() ? QStringList() : QStringList{problem});
    // Out of view only vertically in a scroll area, it can be reached.
    if (how == "scrolled") QCOMPARE(render::clipped(part, render::Scrolled::Reachable), QStringList());
  }
};

}  // namespace qv

QTEST_MAIN(qv::RenderCheckTest)
#include "render_check_test.moc"
