#include "settings_section.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "preferences.h"
#include "render_check.h"
#include "style.h"
#include "view_test_support.h"

namespace qv {

using platform::LoginItemState;
using test::Answer;
using test::child;
using test::ModelRig;
using test::TempHome;

namespace {

// A login item the test sets: its state, what a click answers, and the
// clicks and pane openings it saw.
struct FakeLoginItem {
  LoginItemState state = LoginItemState::Off;
  QString refusal;  // a click fails with this sentence when not empty
  bool pane = true;
  QList<bool> sets;
  int paneOpened = 0;

  LoginItemSystem system() {
    LoginItemSystem s;
    s.state = [this] { return state; };
    s.set = [this](bool open) -> std::expected<LoginItemState, QString> {
      sets << open;
      if (!refusal.isEmpty()) return std::unexpected(refusal);
      state = open ? LoginItemState::On : LoginItemState::Off;
      return state;
    };
    s.paneAvailable = [this] { return pane; };
    s.openPane = [this] { ++paneOpened; };
    return s;
  }
};

}  // namespace

class SettingsSectionTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(test::settle()); }

  void values_data() {
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("dns");
    QTest::addColumn<QString>("mtu");
    QTest::addColumn<bool>("switchUsable");  // the kill switch's box can be used
    QTest::addColumn<bool>("switchOn");

    QTest::newRow("no status") << QByteArray("no socket") << "—" << "—" << false << false;
    QTest::newRow("none reported") << test::kDisconnected << "—" << "—" << true << false;
    QTest::newRow("both") << QByteArray(R"({"ok": true, "status": "connected", "dns": "10.8.0.1, 10.8.0.2", "mtu": 1280})")
                          << "10.8.0.1, 10.8.0.2" << "1280" << true << false;
    QTest::newRow("empty dns") << QByteArray(R"({"ok": true, "dns": "", "mtu": 0})") << "" << "0" << true << false;
    QTest::newRow("kill switch on") << test::kDisconnectedHeld << "—" << "—" << true << true;
  }

  // The values as reported, and nothing else that takes input: the kill
  // switch's box and the choices about starting are the only controls; no
  // text the user can select or edit, nothing else that takes the focus.
  void values() {
    QFETCH(QByteArray, status);
    QFETCH(QString, dns);
    QFETCH(QString, mtu);
    QFETCH(bool, switchUsable);
    QFETCH(bool, switchOn);
    ModelRig rig(status);
    QVERIFY(rig.ready());
    SettingsSection section(rig.model());
    QCOMPARE(child<QLabel>(&section, "dnsValue")->text(), dns);
    QCOMPARE(child<QLabel>(&section, "mtuValue")->text(), mtu);
    auto* toggle = child<QCheckBox>(&section, "killSwitchToggle");
    QVERIFY(toggle);
    const QStringList choices = {"openAtLoginToggle", "connectAtLaunchToggle", "loginItemsButton"};
    QCOMPARE(toggle->text(), QStringLiteral("Kill Switch"));
    QCOMPARE(toggle->accessibleName(), QStringLiteral("Kill Switch"));
    QCOMPARE(toggle->isEnabled(), switchUsable);
    QCOMPARE(toggle->isChecked(), switchOn);
    QVERIFY(!rig.helper().calls().join('\n').contains("killswitch"));  // shown, not set

    for (QWidget* w : section.findChildren<QWidget*>()) {
      if (w == toggle || choices.contains(w->objectName())) continue;
      const QString what = QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName();
      QVERIFY2(w->focusPolicy() == Qt::NoFocus || !w->isEnabled() || qobject_cast<QAbstractScrollArea*>(w),
               qPrintable(what + " takes the focus"));
      if (auto* label = qobject_cast<QLabel*>(w)) {
        QVERIFY2(!(label->textInteractionFlags() & (Qt::TextEditable | Qt::TextSelectableByMouse)), qPrintable(what));
      } else {
        QVERIFY2(!w->inherits("QAbstractButton") && !w->inherits("QLineEdit") && !w->inherits("QAbstractSpinBox") &&
                     !w->inherits("QComboBox") && !w->inherits("QTextEdit"),
                 qPrintable(what + " is a control"));
      }
    }
  }

  // Each choice about starting: off at first; a click turns it on (the
  // login item's entry appears where the desktop looks for it, in
  // XDG_CONFIG_HOME or else ~/.config) and the app started again (a new
  // model on the same settings) shows it on; a second click turns it off
  // again (the entry goes). Neither box touches the other.
  void startChoices_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("xdg");
    QTest::addColumn<QString>("entry");  // in the temporary folder; empty: none
    QTest::newRow("open at login, XDG_CONFIG_HOME") << "openAtLoginToggle" << true << "config/autostart/quorvane.desktop";
    QTest::newRow("open at login, ~/.config") << "openAtLoginToggle" << false << "home/.config/autostart/quorvane.desktop";
    QTest::newRow("connect at launch") << "connectAtLaunchToggle" << true << "";
  }

  void startChoices() {
    QFETCH(QString, box);
    QFETCH(bool, xdg);
    QFETCH(QString, entry);
    const QString other = box == "openAtLoginToggle" ? "connectAtLaunchToggle" : "openAtLoginToggle";
    TempHome home(xdg);
    const QStringList entries = {home.path("config/autostart/quorvane.desktop"),
                                 home.path("home/.config/autostart/quorvane.desktop")};
    ModelRig rig(test::kConnected);
    QVERIFY(rig.ready());
    // Whether each box is ticked in a section on a model made again on the
    // same settings, as the app's next start makes it.
    auto afterRestart = [&](const QString& name) {
      auto model = test::makeModel(rig.helper(), rig.clock());
      SettingsSection again(*model);
      const bool ticked = child<QCheckBox>(&again, name)->isChecked();
      return test::settle() && ticked;
    };
    {
      SettingsSection section(rig.model());
      section.show();
      QVERIFY(QTest::qWaitForWindowExposed(&section));
      auto* toggle = child<QCheckBox>(&section, box);
      QVERIFY(toggle && toggle->isEnabled());
      QVERIFY(!toggle->isChecked());
      QVERIFY(!child<QCheckBox>(&section, other)->isChecked());

      QTest::mouseClick(toggle, Qt::LeftButton);
      QVERIFY(toggle->isChecked());
      QVERIFY(!child<QCheckBox>(&section, other)->isChecked());
      QVERIFY(child<QLabel>(&section, "loginItemError")->isHidden());
      for (const QString& path : entries) QCOMPARE(QFile::exists(path), path == home.path(entry));
      if (!entry.isEmpty()) {
        QFile file(home.path(entry));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("\nExec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\"\n"));
        QCOMPARE(QDir(QFileInfo(home.path(entry)).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"quorvane.desktop"});  // no temporary file left
      }
      QCOMPARE(rig.model().preferences().property(box == "openAtLoginToggle" ? "openAtLogin" : "connectAtLaunch").toBool(),
               true);
      QVERIFY(rig.helper().calls().filter("connect").isEmpty());  // a choice for the next start only
    }
    QVERIFY(afterRestart(box));
    QVERIFY(!afterRestart(other));

    SettingsSection section(rig.model());
    auto* toggle = child<QCheckBox>(&section, box);
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    QVERIFY(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!toggle->isChecked());
    for (const QString& path : entries) QVERIFY2(!QFile::exists(path), qPrintable(path));
    QVERIFY(!afterRestart(box));
  }

  // The login item as the system reports it, the approval macOS may wait
  // for with the button to its pane, and what a click does.
  void loginItemAsTheSystemReports_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("pane");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("approval");  // the note shown
    QTest::addColumn<bool>("button");    // «Открыть объекты входа» shown
    QTest::newRow("off") << int(LoginItemState::Off) << true << false << false << false;
    QTest::newRow("on") << int(LoginItemState::On) << true << true << false << false;
    QTest::newRow("waiting for approval") << int(LoginItemState::NeedsApproval) << true << true << true << true;
    QTest::newRow("waiting, no pane to open") << int(LoginItemState::NeedsApproval) << false << true << true << false;
  }

  void loginItemAsTheSystemReports() {
    QFETCH(int, state);
    QFETCH(bool, pane);
    QFETCH(bool, ticked);
    QFETCH(bool, approval);
    QFETCH(bool, button);
    ModelRig rig;
    QVERIFY(rig.ready());
    FakeLoginItem item;
    item.state = LoginItemState(state);
    item.pane = pane;
    SettingsSection section(rig.model(), nullptr, item.system());
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    auto* toggle = child<QCheckBox>(&section, "openAtLoginToggle");
    auto* note = child<QLabel>(&section, "loginApprovalNote");
    auto* open = child<QPushButton>(&section, "loginItemsButton");
    QVERIFY(toggle && note && open);
    QCOMPARE(toggle->isChecked(), ticked);
    QCOMPARE(note->isVisible(), approval);
    QCOMPARE(note->accessibleName(), note->text());
    QCOMPARE(open->isVisible(), button);
    QCOMPARE(open->accessibleName(), QStringLiteral("Открыть объекты входа"));
    // At the size it asks for, nothing of it is cut off.
    section.resize(section.sizeHint());
    QTest::qWait(0);
    const QStringList clipped = render::clipped(&section);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("; ")));
    if (button) {
      QTest::mouseClick(open, Qt::LeftButton);
      QCOMPARE(item.paneOpened, 1);
    }
    QCOMPARE(item.sets, QList<bool>{});  // shown, not set

    // The user approves (or removes it) in System Settings: shown when the
    // section is shown again.
    item.state = ticked ? LoginItemState::Off : LoginItemState::On;
    section.hide();
    section.show();
    QCOMPARE(toggle->isChecked(), !ticked);
    QVERIFY(!note->isVisible());

    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(item.sets, QList<bool>{ticked});
    QCOMPARE(toggle->isChecked(), ticked);
    QCOMPARE(rig.model().preferences().openAtLogin(), ticked);
  }

  // A refused login item: the box shows what the system has, the reason
  // below it in orange, the choice kept as it was; the next click that
  // works takes the reason away.
  void aRefusedLoginItem() {
    ModelRig rig;
    QVERIFY(rig.ready());
    FakeLoginItem item;
    item.refusal = "Не удалось записать /home/u/.config/autostart/quorvane.desktop: Permission denied.";
    SettingsSection section(rig.model(), nullptr, item.system());
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    auto* toggle = child<QCheckBox>(&section, "openAtLoginToggle");
    auto* error = child<QLabel>(&section, "loginItemError");
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!toggle->isChecked());
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), item.refusal);
    QCOMPARE(error->accessibleName(), item.refusal);
    QCOMPARE(style::colourOf(error), style::Colour::Orange);
    QVERIFY(!rig.model().preferences().openAtLogin());

    item.refusal.clear();
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(toggle->isChecked());
    QVERIFY(!error->isVisible());
    QVERIFY(rig.model().preferences().openAtLogin());
  }

  // Two windows, one choice: a click in one shows in the other.
  void everyWindowShowsTheChoices() {
    ModelRig rig;
    QVERIFY(rig.ready());
    FakeLoginItem item;
    SettingsSection first(rig.model(), nullptr, item.system());
    SettingsSection second(rig.model(), nullptr, item.system());
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    for (const char* name : {"openAtLoginToggle", "connectAtLaunchToggle"}) {
      QTest::mouseClick(child<QCheckBox>(&first, name), Qt::LeftButton);
      QVERIFY2(child<QCheckBox>(&second, name)->isChecked(), name);
    }
  }

  // A click runs the switch's action; while it runs the box keeps the
  // user's choice and cannot be clicked again; then it shows the model's
  // setting: the new one, or the old one again when the action failed.
  void killSwitchToggle_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QByteArray>("after");  // the status the refresh gets
    QTest::addColumn<bool>("finallyOn");
    QTest::addColumn<QString>("message");

    const QByteArray refused = R"({"ok": false, "status": "disconnected", "error": "правила pf не загрузились"})";
    QTest::newRow("on") << test::kDisconnected << "killswitch on" << test::kDisconnectedHeld << 0
                        << test::kDisconnectedHeld << true << "";
    QTest::newRow("off") << test::kDisconnectedHeld << "killswitch off" << test::kDisconnected << 0
                         << test::kDisconnected << false << "";
    QTest::newRow("on, connected") << test::kConnected << "killswitch on" << test::kConnectedSwitched << 0
                                   << test::kConnectedSwitched << true << "";
    QTest::newRow("on fails") << test::kDisconnected << "killswitch on" << refused << 1 << test::kDisconnected
                              << false << "правила pf не загрузились";
    QTest::newRow("off fails") << test::kDisconnectedHeld << "killswitch off" << QByteArray("нет связи с помощником")
                               << 1 << test::kDisconnectedHeld << true << "нет связи с помощником";
  }

  void killSwitchToggle() {
    QFETCH(QByteArray, before);
    QFETCH(QString, action);
    QFETCH(QByteArray, answer);
    QFETCH(int, exit);
    QFETCH(QByteArray, after);
    QFETCH(bool, finallyOn);
    QFETCH(QString, message);
    ModelRig rig(before);
    QVERIFY(rig.ready());
    SettingsSection section(rig.model());
    section.show();  // laid out, so that the click lands on the box
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    auto* toggle = child<QCheckBox>(&section, "killSwitchToggle");
    QVERIFY(toggle && toggle->isEnabled());
    const bool wasOn = toggle->isChecked();
    Answer held;
    held.out = answer;
    held.exit = exit;
    held.gate = rig.helper().gate("switch");
    rig.helper().answer(action, held);
    rig.helper().answer("status", after);
    rig.helper().clearCalls();

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return rig.helper().count(action) == 1; }, 20000));
    QVERIFY(rig.model().busy());
    QCOMPARE(toggle->isChecked(), !wasOn);
    QVERIFY(!toggle->isEnabled());
    QTest::mouseClick(toggle, Qt::LeftButton);  // nothing while it runs
    QCOMPARE(toggle->isChecked(), !wasOn);

    rig.helper().open(held.gate);
    QVERIFY(test::settle());
    QVERIFY(toggle->isEnabled());
    QCOMPARE(toggle->isChecked(), finallyOn);
    QCOMPARE(rig.model().lastActionError(), message);
    QCOMPARE(rig.helper().calls(), (QStringList{action, "status"}));
  }
};

}  // namespace qv

QTEST_MAIN(qv::SettingsSectionTest)
#include "settings_section_test.moc"
