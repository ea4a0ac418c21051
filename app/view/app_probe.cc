// quorvane_app_probe: a test-only driver of the real app, for the demo's
// screenshots and the app's end-to-end test. It builds QuorvaneApp as the
// shipped program does (the model on the installed helper, the main window,
// the menu-bar extra), shows the main window and then works the app through
// its controls, found by object name, one command per line of standard
// input; each command answers one line on standard output, "ok ..." or
// "fail ...":
//
//   wait-status        until the first status has arrived
//   connect            presses the window's "Подключить", waits for "Подключено"
//   disconnect         presses the window's "Отключить", waits for "Отключено"
//   menu-disconnect    chooses "Отключить" in the menu-bar menu, likewise
//   add DOMAIN         types DOMAIN into the site field and presses Return;
//                      waits for the helper's answer
//   remove DOMAIN      presses "Удалить" on DOMAIN's row; waits likewise
//   shoot DIR          saves a PNG of each section and of the menu in DIR
//                      and checks each for a blank or clipped render (while
//                      connected, after the traffic graph has a few points),
//                      and that the settings' check boxes are in the picture
//   report DIR         presses nothing but does what "Скопировать отчёт"
//                      does (with the addresses) and saves the text copied
//                      as DIR/report.txt
//   quit
//
// It runs the helper at its installed path, so it belongs in the sandbox
// (tests/sandbox/run, as the served user).
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <iostream>
#include <string>

#include "diagnostic_section.h"
#include "helper_process.h"
#include "main_view.h"
#include "menu_bar_extra.h"
#include "quorvane_app.h"
#include "render_check.h"
#include "vpn_model.h"

namespace {

using qv::MainView;
using qv::QuorvaneApp;
using qv::VPNModel;

constexpr int kActionTimeoutMs = 90000;  // a connect under the sanitizers, on a busy machine

void say(const QString& line) {
  std::cout << line.toStdString() << std::endl;
}

QString sites(const VPNModel& model) {
  QStringList items;
  for (const auto& site : model.exceptions()) {
    items << site.domain + (site.active ? QStringLiteral(":active") : QStringLiteral(":waiting"));
  }
  return items.isEmpty() ? QStringLiteral("(none)") : items.join(QLatin1Char(' '));
}

QString state(const VPNModel& model) {
  return QStringLiteral("label=") + model.label() + QStringLiteral(" message=") + model.message();
}

// Types the text as key presses that carry it, so that letters beyond
// Latin-1 (a Cyrillic domain) arrive as typed.
void type(QWidget* widget, const QString& text) {
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
  }
}

template <typename T>
T* find(QObject* root, const QString& name) {
  const auto found = root->findChildren<T*>(name);
  return found.size() == 1 ? found.first() : nullptr;
}

class Probe {
 public:
  explicit Probe(QuorvaneApp& app) : app_(app), window_(*app.mainWindow()), model_(app.model()) {}

  QString run(const QString& command, const QString& argument) {
    if (command == QLatin1String("wait-status")) return waitStatus();
    if (command == QLatin1String("connect")) return pressPrimary(QStringLiteral("Подключить"), QStringLiteral("Подключено"));
    if (command == QLatin1String("disconnect")) return pressPrimary(QStringLiteral("Отключить"), QStringLiteral("Отключено"));
    if (command == QLatin1String("menu-disconnect")) return menuDisconnect();
    if (command == QLatin1String("add")) return add(argument);
    if (command == QLatin1String("remove")) return remove(argument);
    if (command == QLatin1String("shoot")) return shoot(argument);
    if (command == QLatin1String("report")) return report(argument);
    return QStringLiteral("fail unknown command ") + command;
  }

 private:
  QString waitStatus() {
    if (!QTest::qWaitFor([&] { return model_.status().has_value(); }, kActionTimeoutMs)) {
      return QStringLiteral("fail no status: ") + state(model_);
    }
    return QStringLiteral("ok ") + state(model_);
  }

  bool settledOn(const QString& label) {
    return QTest::qWaitFor(
        [&] { return !model_.busy() && model_.label() == label && model_.primaryAction().has_value(); },
        kActionTimeoutMs);
  }

  QString pressPrimary(const QString& title, const QString& goal) {
    window_.setTab(0);
    auto* button = find<QPushButton>(&window_, QStringLiteral("primaryButton"));
    if (!button) return QStringLiteral("fail no primary button");
    if (!QTest::qWaitFor([&] { return button->isEnabled() && button->text() == title; }, kActionTimeoutMs)) {
      return QStringLiteral("fail the button reads \"") + button->text() + QStringLiteral("\"") +
             (button->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    }
    QTest::mouseClick(button, Qt::LeftButton);
    if (!settledOn(goal)) return QStringLiteral("fail ") + state(model_);
    return QStringLiteral("ok ") + state(model_);
  }

  QString menuDisconnect() {
    QMenu* menu = app_.menuBarExtra().menu();
    auto* item = find<QAction>(menu, QStringLiteral("menuDisconnect"));
    if (!item) return QStringLiteral("fail no menu item");
    emit menu->aboutToShow();
    if (!item->isEnabled()) return QStringLiteral("fail \"Отключить\" is disabled: ") + state(model_);
    item->trigger();
    if (!settledOn(QStringLiteral("Отключено"))) return QStringLiteral("fail ") + state(model_);
    return QStringLiteral("ok ") + state(model_);
  }

  QString add(const QString& domain) {
    window_.setTab(4);
    auto* field = find<QLineEdit>(&window_, QStringLiteral("siteInput"));
    if (!field) return QStringLiteral("fail no site field");
    field->setFocus();
    type(field, domain);
    QTest::keyClick(field, Qt::Key_Return);
    if (!field->text().isEmpty()) return QStringLiteral("fail the field was not emptied");
    return waitForEdit();
  }

  QString remove(const QString& domain) {
    window_.setTab(4);
    for (QWidget* row : window_.findChildren<QWidget*>(QStringLiteral("exceptionRow"))) {
      if (row->property("domain").toString() != domain) continue;
      auto* button = find<QPushButton>(row, QStringLiteral("removeButton"));
      if (!button || !button->isEnabled()) return QStringLiteral("fail \"Удалить\" is not available");
      QTest::mouseClick(button, Qt::LeftButton);
      return waitForEdit();
    }
    return QStringLiteral("fail no row for ") + domain + QStringLiteral(": ") + sites(model_);
  }

  // The edit's answer, then the list query that follows it.
  QString waitForEdit() {
    if (!QTest::qWaitFor([&] { return !model_.exceptionBusy(); }, kActionTimeoutMs)) {
      return QStringLiteral("fail no answer");
    }
    if (!QTest::qWaitFor([] { return qv::pendingHelperRuns() == 0; }, kActionTimeoutMs)) {
      return QStringLiteral("fail the list query did not end");
    }
    return QStringLiteral("ok ") + sites(model_) + QStringLiteral(" message=") + model_.exceptionMessage();
  }

  QString report(const QString& dir) {
    if (dir.isEmpty() || !QDir().mkpath(dir)) return QStringLiteral("fail cannot make ") + dir;
    auto* section = find<qv::DiagnosticSection>(&window_, QStringLiteral("diagnosticSection"));
    if (!section) return QStringLiteral("fail no diagnostics section");
    QSignalSpy copied(section, &qv::DiagnosticSection::reportCopied);
    section->copyReport(true);
    if (!copied.wait(kActionTimeoutMs)) return QStringLiteral("fail the report was not copied");
    QFile file(QDir(dir).filePath(QStringLiteral("report.txt")));
    if (!file.open(QIODevice::WriteOnly) || file.write(copied.at(0).at(0).toString().toUtf8()) < 0) {
      return QStringLiteral("fail cannot write ") + file.fileName();
    }
    return QStringLiteral("ok ") + file.fileName();
  }

  QString shoot(const QString& dir) {
    if (dir.isEmpty() || !QDir().mkpath(dir)) return QStringLiteral("fail cannot make ") + dir;
    // While connected the graph shows a few polls of traffic first.
    const bool traffic = QTest::qWaitFor(
        [&] {
          const auto& s = model_.status();
          return !s || s->status != QStringLiteral("connected") || model_.traffic().history().size() >= 4;
        },
        30000);
    // Wait for what the sections show: the first status and, while
    // connected, the external address.
    const bool complete = QTest::qWaitFor(
        [&] {
          const auto& s = model_.status();
          return s && (s->status != QStringLiteral("connected") || model_.externalIP());
        },
        30000);
    struct Page {
      int tab;
      const char* name;
      QStringList shown;  // controls that must be in the picture
    };
    const Page pages[] = {
        {0, "1-connection", {}},
        {2, "2-diagnostics", {}},
        {3, "3-settings", {"killSwitchToggle", "openAtLoginToggle", "connectAtLaunchToggle"}},
        {4, "4-exclusions", {}},
        {5, "5-about", {}}};
    QStringList saved;
    QStringList problems;
    // The window at the size it asks for: what it opens at on a screen
    // larger than the offscreen platform's small one.
    window_.resize(window_.sizeHint().expandedTo(window_.minimumSizeHint()));
    // Active, as the window the user works in is (the sidebar's selection
    // is drawn in the accent colour then).
    window_.activateWindow();
    if (!QTest::qWaitForWindowActive(&window_)) return QStringLiteral("fail the window did not become active");
    for (const Page& page : pages) {
      window_.setTab(page.tab);
      QTest::qWait(50);  // layouts settle
      const QImage image = window_.grab().toImage();
      problems << qv::render::problems(&window_, window_.currentSection(), image);
      for (const QString& name : page.shown) {
        auto* control = find<QWidget>(window_.currentSection(), name);
        if (!control || !control->isVisible() ||
            !window_.rect().contains(QRect(control->mapTo(&window_, QPoint(0, 0)), control->size()))) {
          problems << name + QStringLiteral(": not in the picture");
        }
      }
      const QString path = QDir(dir).filePath(QString::fromLatin1(page.name) + QStringLiteral(".png"));
      if (!image.save(path)) return QStringLiteral("fail cannot write ") + path;
      saved << path;
    }
    window_.setTab(0);

    QMenu* menu = app_.menuBarExtra().menu();
    menu->popup(window_.mapToGlobal(QPoint(window_.width() / 2, 20)));
    if (!QTest::qWaitFor([&] { return menu->isVisible(); }, 5000)) return QStringLiteral("fail the menu did not open");
    QTest::qWait(50);
    const QImage image = menu->grab().toImage();
    problems << qv::render::problems(menu, menu, image);
    const QString path = QDir(dir).filePath(QStringLiteral("6-menu.png"));
    menu->hide();
    if (!image.save(path)) return QStringLiteral("fail cannot write ") + path;
    saved << path;

    if (!problems.isEmpty()) return QStringLiteral("fail ") + problems.join(QStringLiteral("; "));
    return QStringLiteral("ok %1 screenshots in ").arg(saved.size()) + dir +
           (complete ? QString() : QStringLiteral(" (taken before the status was complete)")) +
           (traffic ? QString() : QStringLiteral(" (taken before the graph had traffic)"));
  }

  QuorvaneApp& app_;
  MainView& window_;
  VPNModel& model_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvane"));
  QuorvaneApp app(std::make_unique<VPNModel>());
  app.showMainWindow();
  Probe probe(app);

  std::string line;
  while (std::getline(std::cin, line)) {
    const QString text = QString::fromStdString(line).trimmed();
    if (text.isEmpty()) continue;
    const QString command = text.section(QLatin1Char(' '), 0, 0);
    const QString argument = text.section(QLatin1Char(' '), 1);
    if (command == QLatin1String("quit")) break;
    say(probe.run(command, argument));
  }
  return 0;
}
