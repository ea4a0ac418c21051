#include "connection_section.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "accessible_widgets.h"
#include "display_text.h"
#include "primary_button.h"
#include "shared/build_config.h"
#include "style.h"
#include "view_test_support.h"

namespace qv {
namespace {

using test::Answer;
using test::child;
using test::ModelRig;

struct Page {
  explicit Page(VPNModel& model) : section(model) {
    icon = child<Decoration>(&section, "stateIcon");
    word = child<QLabel>(&section, "stateWord");
    server = child<QLabel>(&section, "serverLine");
    ip = child<QLabel>(&section, "externalIPLine");
    message = child<QLabel>(&section, "messageLine");
    button = child<QPushButton>(&section, "primaryButton");
    note = child<QLabel>(&section, "killSwitchNote");
    liftBlock = child<QPushButton>(&section, "liftBlockButton");
  }
  bool complete() const { return icon && word && server && ip && message && button && note && liftBlock; }
  // Shown in the stack (the section itself is not on screen).
  static bool shown(const QWidget* w) { return !w->isHidden(); }

  ConnectionSection section;
  Decoration* icon;
  QLabel *word, *server, *ip, *message, *note;
  QPushButton* button;
  QPushButton* liftBlock;
};

// The colour the icon is painted in: that of its opaque pixels.
QColor iconColour(const Decoration* icon) {
  const QImage image = icon->pixmap().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() == 255) return c;
    }
  }
  return {};
}

}  // namespace

class ConnectionSectionTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(test::settle()); }

  // The primary button's title and whether it can be pressed, for each state
  // the model can be in.
  void primaryButton_data() {
    QTest::addColumn<QByteArray>("status");  // the helper's answer to "status"
    QTest::addColumn<int>("exit");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("no status yet") << QByteArray("not an answer") << 0 << true << "Проверяем состояние…" << false;
    QTest::newRow("helper unreachable") << QByteArray("connect: no socket") << 1 << true << "Проверяем состояние…"
                                        << false;
    QTest::newRow("helper not installed") << test::kDisconnected << 0 << false << "Проверяем состояние…" << false;
    QTest::newRow("disconnected") << test::kDisconnected << 0 << true << "Подключить" << true;
    QTest::newRow("connected") << test::kConnected << 0 << true << "Отключить" << true;
    QTest::newRow("connecting") << QByteArray(R"({"ok": true, "status": "connecting"})") << 0 << true << "Отключить"
                                << true;
    QTest::newRow("reconnecting") << QByteArray(R"({"ok": true, "status": "reconnecting"})") << 0 << true
                                  << "Отключить" << true;
    QTest::newRow("error, no tunnel") << QByteArray(R"({"ok": false, "status": "error", "error": "сбой"})") << 1
                                      << true << "Проверяем состояние…" << false;
    QTest::newRow("error with an interface")
        << QByteArray(R"({"ok": false, "status": "error", "interface": "utun5", "error": "сбой"})") << 1 << true
        << "Отключить" << true;
    QTest::newRow("disconnected, tunnel left behind")
        << QByteArray(R"({"ok": true, "status": "disconnected", "connected_since": "2024-05-01T12:00:00Z"})") << 0
        << true << "Отключить" << true;
    QTest::newRow("state word in other case") << QByteArray(R"({"ok": true, "status": "Disconnected"})") << 0
                                              << true << "Проверяем состояние…" << false;
  }

  void primaryButton() {
    QFETCH(QByteArray, status);
    QFETCH(int, exit);
    QFETCH(bool, installed);
    QFETCH(QString, title);
    QFETCH(bool, enabled);
    ModelRig rig(status);
    QVERIFY(rig.ready());
    if (exit != 0) {
      rig.helper().answer("status", status, exit);
      rig.model().refresh();
    }
    if (!installed) {
      rig.helper().uninstall();
      rig.model().refresh();
    }
    QVERIFY(test::settle());
    Page page(rig.model());
    QVERIFY(page.complete());

    QCOMPARE(page.button->text(), title);
    QCOMPARE(page.button->isEnabled(), enabled);
    QCOMPARE(page.button->accessibleName(), title);
  }

  // «Снять блокировку»: only while the kill switch holds the traffic back
  // and no tunnel is up, beside «Подключить»; it runs the disconnect.
  void liftBlock_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("shown");
    QTest::newRow("disconnected") << test::kDisconnected << false;
    QTest::newRow("held back") << test::kDisconnectedHeld << true;
    QTest::newRow("held back after an error")
        << QByteArray(R"({"ok": false, "status": "error", "kill_switch": true,)"
                      R"( "blocked": "Kill Switch: трафик заблокирован до подключения или отключения"})")
        << true;
    QTest::newRow("connected with the kill switch") << test::kConnectedSwitched << false;
  }

  void liftBlock() {
    QFETCH(QByteArray, status);
    QFETCH(bool, shown);
    ModelRig rig(status);
    QVERIFY(rig.ready());
    Page page(rig.model());
    QVERIFY(page.complete());
    QCOMPARE(Page::shown(page.liftBlock), shown);
    if (!shown) return;
    QCOMPARE(page.liftBlock->text(), QStringLiteral("Снять блокировку"));
    QCOMPARE(page.liftBlock->accessibleName(), page.liftBlock->text());
    QVERIFY(page.liftBlock->isEnabled());
    rig.helper().answer("disconnect", test::kDisconnected);
    rig.helper().answer("status", test::kDisconnected);
    rig.helper().clearCalls();
    QTest::mouseClick(page.liftBlock, Qt::LeftButton);
    QVERIFY(test::settle());
    QCOMPARE(rig.helper().calls().value(0), QStringLiteral("disconnect"));
    QVERIFY(!Page::shown(page.liftBlock));
  }

  // While an action runs the button keeps its title and cannot be pressed.
  void busyDisablesTheButton() {
    ModelRig rig(test::kDisconnected);
    QVERIFY(rig.ready());
    Page page(rig.model());
    Answer gated;
    gated.out = test::kDisconnected;
    gated.gate = rig.helper().gate("precheck");
    rig.helper().answer("status", gated);
    rig.helper().answer("connect", test::kConnected);

    QTest::mouseClick(page.button, Qt::LeftButton);
    QVERIFY(rig.model().busy());
    QCOMPARE(page.button->text(), QStringLiteral("Подключить"));
    QVERIFY(!page.button->isEnabled());
    rig.helper().open(gated.gate);
    QVERIFY(test::settle());
    QVERIFY(rig.helper().calls().contains("connect"));
  }

  // The helper gone while a status answer was still on its way: the answer
  // offers "connect", but the button stays disabled.
  void notInstalledWithAnAction() {
    ModelRig rig(test::kDisconnected);
    QVERIFY(rig.ready());
    Page page(rig.model());
    Answer gated;
    gated.out = test::kDisconnected;
    gated.gate = rig.helper().gate("late");
    rig.helper().answer("status", gated);
    rig.model().refresh();                // its answer waits at the gate
    rig.helper().uninstall();
    rig.model().refresh();                // not installed now
    rig.helper().open(gated.gate);
    QVERIFY(test::settle());
    QCOMPARE(rig.model().primaryAction(), QStringLiteral("connect"));
    QVERIFY(!rig.model().installed());
    QCOMPARE(page.button->text(), QStringLiteral("Подключить"));
    QVERIFY(!page.button->isEnabled());
  }

  void pressingDisconnect() {
    ModelRig rig(test::kConnected);
    QVERIFY(rig.ready());
    Page page(rig.model());
    rig.helper().answer("disconnect", test::kDisconnected);
    rig.helper().clearCalls();
    QTest::mouseClick(page.button, Qt::LeftButton);
    QVERIFY(test::settle());
    // No status pre-check before a disconnect.
    QCOMPARE(rig.helper().calls().value(0), QStringLiteral("disconnect"));
  }

  void stateDisplay_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("green");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("note");

    const QString kNoSwitch = QStringLiteral("Kill Switch пока не реализован. При обрыве возможно прямое соединение.");
    const QString kSwitchOn = QStringLiteral("Kill Switch включён: при обрыве трафик не выходит мимо туннеля.");

    QTest::newRow("connected") << test::kConnected << "Подключено" << true << "Амстердам · Нидерланды" << kNoSwitch;
    QTest::newRow("connecting") << QByteArray(R"({"ok": true, "status": "connecting", "endpoint": "x"})")
                                << "Подключение" << false << "Амстердам · Нидерланды" << kNoSwitch;
    QTest::newRow("reconnecting") << QByteArray(R"({"ok": true, "status": "reconnecting"})") << "Переподключение"
                                  << false << "Профиль не установлен" << kNoSwitch;
    QTest::newRow("disconnected") << test::kDisconnected << "Отключено" << false << "Профиль не установлен" << kNoSwitch;
    QTest::newRow("empty endpoint counts") << QByteArray(R"({"ok": true, "status": "disconnected", "endpoint": ""})")
                                           << "Отключено" << false << "Амстердам · Нидерланды" << kNoSwitch;
    QTest::newRow("no status") << QByteArray("helper: cannot connect") << "Отключено" << false
                               << "Профиль не установлен" << kNoSwitch;
    QTest::newRow("connected, kill switch on") << test::kConnectedSwitched << "Подключено" << true
                                               << "Амстердам · Нидерланды" << kSwitchOn;
    QTest::newRow("held back by the kill switch") << test::kDisconnectedHeld << "Отключено, трафик заблокирован"
                                                  << false << "Профиль не установлен" << kSwitchOn;
    QTest::newRow("kill switch off") << QByteArray(R"({"ok": true, "status": "disconnected", "kill_switch": false})")
                                     << "Отключено" << false << "Профиль не установлен" << kNoSwitch;
  }

  void stateDisplay() {
    QFETCH(QByteArray, status);
    QFETCH(QString, word);
    QFETCH(bool, green);
    QFETCH(QString, server);
    QFETCH(QString, note);
    ModelRig rig(status, test::kNoSites, {});
    QVERIFY(rig.ready());
    Page page(rig.model());

    QCOMPARE(page.word->text(), word);
    QCOMPARE(page.server->text(), server);
    const QColor expected = style::colour(green ? style::Colour::Green : style::Colour::Secondary, page.section.palette());
    QCOMPARE(iconColour(page.icon).rgb(), expected.rgb());
    // The large icon: 62 points.
    QCOMPARE(page.icon->pixmap().deviceIndependentSize().toSize().height(),
             qRound(62.0 * page.section.logicalDpiY() / 72.0));
    QCOMPARE(page.note->text(), note);
    QCOMPARE(page.note->accessibleName(), note);
  }

  void externalIPLine_data() {
    QTest::addColumn<QByteArray>("diagnose");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("address");

    QTest::newRow("known") << test::kDiagnosed << true << "203.0.113.10";
    QTest::newRow("empty") << QByteArray(R"({"ok": true, "external_ip": ""})") << true << "";
    QTest::newRow("unknown") << QByteArray(R"({"ok": true, "diagnostic_error": "нет ответа"})") << false << "";
  }

  void externalIPLine() {
    QFETCH(QByteArray, diagnose);
    QFETCH(bool, shown);
    QFETCH(QString, address);
    ModelRig rig(test::kConnected, test::kNoSites, diagnose);
    QVERIFY(rig.ready());
    Page page(rig.model());
    QCOMPARE(Page::shown(page.ip), shown);
    if (!shown) return;
    // The echo service the helper uses, by its host name.
    const QString host = QUrl(QString::fromUtf8(kEchoURL)).host();
    QVERIFY(!host.isEmpty());
    QCOMPARE(page.ip->text(), QStringLiteral("Внешний IPv4: ") + address + QStringLiteral(" · ") + host);
  }

  void messageLine_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("text");

    QTest::newRow("none") << test::kDisconnected << false << "";
    QTest::newRow("one line") << QByteArray(R"({"ok": false, "status": "error", "error": "Нет рукопожатия."})")
                              << true << "Нет рукопожатия.";
    QTest::newRow("several lines")
        << QByteArray(R"({"ok": false, "status": "error", "error": "Первая строка.\nВторая.\nТретья."})") << true
        << "Первая строка.";
    // Held back by the kill switch: said where no message is.
    QTest::newRow("held back") << test::kDisconnectedHeld << true
                               << "Kill Switch: трафик заблокирован до подключения или отключения";
    // Waiting for the network to change: why, before the block.
    const QByteArray waiting =
        R"({"ok": true, "status": "reconnecting", "kill_switch": true,)"
        R"( "waiting": "Сеть сменилась, и сервер VPN в ней не отвечает. Туннель ждёт.",)"
        R"( "blocked": "Kill Switch: трафик заблокирован до подключения или отключения"})";
    QTest::newRow("waiting for the network") << waiting << true
                                             << "Сеть сменилась, и сервер VPN в ней не отвечает. Туннель ждёт.";
    QTest::newRow("held back, the error first")
        << QByteArray(R"({"ok": false, "status": "error", "error": "Нет рукопожатия.", "kill_switch": true,)"
                      R"( "blocked": "Kill Switch: трафик заблокирован до подключения или отключения"})")
        << true << "Нет рукопожатия.";
  }

  void messageLine() {
    QFETCH(QByteArray, status);
    QFETCH(bool, shown);
    QFETCH(QString, text);
    ModelRig rig(status, test::kNoSites, {});
    QVERIFY(rig.ready());
    Page page(rig.model());
    QCOMPARE(Page::shown(page.message), shown);
    if (shown) {
      QCOMPARE(page.message->text(), text);
      QCOMPARE(page.message->palette().color(QPalette::WindowText),
               style::colour(style::Colour::Orange, page.section.palette()));
    }
  }

  // A helper out of reach: the message as the model has it, and under it,
  // apart, where macOS may have switched the helper off; nothing of it
  // while the helper answers.
  void helperHintUnderAnUnreachableHelper() {
    ModelRig rig(test::kDisconnected);
    QVERIFY(rig.ready());
    Page page(rig.model());
    auto* hint = child<QLabel>(&page.section, "helperHintLine");
    QVERIFY(hint);
    QVERIFY(!Page::shown(hint));

    rig.helper().answer("status", "helper не установлен или не запущен: connection refused\n", 1);
    rig.model().refresh();
    QVERIFY(test::settle());
    QCOMPARE(page.message->text(), QStringLiteral("Помощник недоступен: helper не установлен или не запущен: "
                                                  "connection refused"));
    QVERIFY(Page::shown(hint));
    QCOMPARE(hint->text(), QString::fromUtf8(kBackgroundHint));
    QCOMPARE(hint->accessibleName(), hint->text());

    rig.helper().answer("status", test::kDisconnected);
    rig.model().refresh();
    QVERIFY(test::settle());
    QVERIFY(!Page::shown(hint));
  }

  // The section is one group for assistive technology; each text and the
  // button inside stay separate elements named by their visible text.
  void oneAccessibleGroupOfSeparateElements() {
    ModelRig rig(test::kConnected);
    QVERIFY(rig.ready());
    Page page(rig.model());
    page.section.show();
    auto* group = child<QWidget>(&page.section, "connectionSection");
    QVERIFY(group);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(group);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Grouping);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Подключение"));

    QStringList names;
    for (int i = 0; i < iface->childCount(); ++i) {
      QAccessibleInterface* c = iface->child(i);
      if (!c->state().invisible && !c->text(QAccessible::Name).isEmpty()) names << c->text(QAccessible::Name);
    }
    // The state is read once: the icon above the word is no image with a
    // name but a plain, nameless widget that screen readers pass over.
    QCOMPARE(names, (QStringList{"Подключено", "Амстердам · Нидерланды", page.ip->text(), "Отключить",
                                 page.note->text()}));
    QAccessibleInterface* icon = QAccessible::queryAccessibleInterface(page.icon);
    QVERIFY(icon);
    QCOMPARE(icon->role(), QAccessible::Client);
    QCOMPARE(icon->text(QAccessible::Name), QString());
  }

  // The primary button: filled with the accent colour, white text, a focus
  // ring of the accent colour while focused, in a light and a dark theme;
  // grey while disabled.
  void primaryButtonDrawing_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }

  void primaryButtonDrawing() {
    QFETCH(bool, dark);
    ModelRig rig(test::kConnected);
    QVERIFY(rig.ready());
    Page page(rig.model());
    if (dark) {
      QPalette pal = page.section.palette();
      pal.setColor(QPalette::Window, QColor(30, 30, 30));
      pal.setColor(QPalette::WindowText, QColor(235, 235, 235));
      pal.setColor(QPalette::Highlight, QColor(10, 132, 255));
      page.section.setPalette(pal);
    }
    page.section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page.section));
    auto* button = qobject_cast<PrimaryButton*>(page.button);
    QVERIFY(button && button->isEnabled());
    const QColor accent = style::accent(button->palette());
    QCOMPARE(button->fillColour(), accent);
    QCOMPARE(button->textColour(), QColor(Qt::white));

    const int ring = PrimaryButton::kRing;
    auto at = [&](int x, int y) { return button->grab().toImage().pixelColor(x, y); };
    const int midY = button->height() / 2;
    QCOMPARE(at(ring + 3, midY).rgb(), accent.rgb());
    // No ring without the focus: the window's background there.
    QCOMPARE(at(ring - 2, midY).rgb(), button->palette().color(QPalette::Window).rgb());
    button->setFocus();
    QTRY_VERIFY(button->hasFocus());
    const QColor ringPixel = at(ring - 2, midY);
    QVERIFY(ringPixel.rgb() != button->palette().color(QPalette::Window).rgb());
    QVERIFY2(qAbs(ringPixel.hue() - accent.hue()) <= 3, qPrintable(ringPixel.name() + " " + accent.name()));

    button->setEnabled(false);
    QCOMPARE(at(ring + 3, midY).rgb(), style::separator(button->palette()).rgb());
  }

  // The current rates in one caption line under the external address,
  // only while connected and once two statuses 3 s apart gave them.
  void ratesLine() {
    ModelRig rig(test::kConnected);
    QVERIFY(rig.ready());
    Page page(rig.model());
    auto* rates = child<QLabel>(&page.section, "ratesLine");
    QVERIFY(rates && !Page::shown(rates));
    rig.clock().advance(std::chrono::seconds(3));
    QVERIFY(rig.showStatus(test::connectedWith(125256789, 165678)));
    QVERIFY(Page::shown(rates));
    QCOMPARE(rates->text(), display::rates(600000, 40000));
    QCOMPARE(rates->accessibleName(), rates->text());
    QVERIFY(rig.showStatus(test::kDisconnected));
    QVERIFY(!Page::shown(rates));
  }
};

}  // namespace qv

QTEST_MAIN(qv::ConnectionSectionTest)
#include "connection_section_test.moc"
