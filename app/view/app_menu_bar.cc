/*
 * Builds the menus once in the constructor and afterwards refreshes only what depends on the focus
 * and the open windows. Editing commands carry the name of a slot, which is looked up on whichever
 * widget has the focus, so no widget has to register with the menu. The window list is rebuilt
 * from the caller's function each time it is refreshed. File commands with a wider effect are
 * passed on as signals for the owner to act on.
 */
#include "app_menu_bar.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTranslator>
#include <QWidget>

namespace qv {
namespace {

// The Mac's own items of the application menu, which Qt names in English
// unless a translation says otherwise.
class ApplicationMenuTranslator : public QTranslator {
 public:
  QString translate(const char* context, const char* source, const char* = nullptr, int = -1) const override {
    // A null string means no translation here, so Qt goes on to other translators and finally to
    // the source text. All other contexts must pass through untouched.
    if (qstrcmp(context, "MAC_APPLICATION_MENU") != 0) return {};
    // The %1 has to stay in the Russian text, because the application's name is put there after
    // translation: "Hide %1" gives "Скрыть %1".
    static const struct {
      const char* english;
      const char* russian;
    } kTexts[] = {
        {"Services", "Службы"},           {"Hide %1", "Скрыть %1"},
        {"Hide Others", "Скрыть остальные"}, {"Show All", "Показать все"},
        {"Preferences...", "Настройки…"}, {"Quit %1", "Завершить %1"},
        {"About %1", "О программе %1"},
    };
    for (const auto& t : kTexts) {
      if (qstrcmp(source, t.english) == 0) return QString::fromUtf8(t.russian);
    }
    return {};
  }
  // The base class judges this by loaded translation data, and here there is none, only the table
  // above.
  bool isEmpty() const override { return false; }
};

// The editing commands: item name, text, key, and the focus widget's slot.
struct EditCommand {
  const char* name;
  const char* text;
  QKeySequence::StandardKey key;
  const char* slot;
};
// The row of nulls becomes a separator, so its name must be tested before its other fields are
// used.
const EditCommand kEditCommands[] = {
    {"menuUndo", "Отменить", QKeySequence::Undo, "undo"},
    {"menuRedo", "Повторить", QKeySequence::Redo, "redo"},
    {nullptr, nullptr, QKeySequence::UnknownKey, nullptr},
    {"menuCut", "Вырезать", QKeySequence::Cut, "cut"},
    {"menuCopy", "Скопировать", QKeySequence::Copy, "copy"},
    {"menuPaste", "Вставить", QKeySequence::Paste, "paste"},
    {"menuSelectAll", "Выбрать все", QKeySequence::SelectAll, "selectAll"},
};

bool hasSlot(const QWidget* widget, const QByteArray& slot) {
  // The method is looked up by full signature, so "undo" is searched as "undo()", inherited
  // methods included. A line edit has it and a push button does not; with no focus widget the
  // answer is no.
  return widget != nullptr && widget->metaObject()->indexOfMethod(slot + "()") >= 0;
}

// The window the window commands act on: the active one, else the
// frontmost visible one of the app's.
QWidget* targetWindow(const QList<QWidget*>& windows) {
  if (QWidget* active = QApplication::activeWindow()) return active;
  // Taking the first relies on the caller listing the frontmost window first.
  return windows.isEmpty() ? nullptr : windows.first();
}

}  // namespace

// The window commands have the Mac's keys on every desktop (Ctrl is ⌘ on a
// Mac); the editing commands the platform's own.
AppMenuBar::AppMenuBar(std::function<QList<QWidget*>()> windows, QObject* parent)
    : QObject(parent),
      windows_(std::move(windows)),
      bar_(std::make_unique<QMenuBar>(nullptr)),
      translator_(std::make_unique<ApplicationMenuTranslator>()) {
  // Installing does not hand over ownership, so the translator stays with this object, and the
  // destructor must take it out again.
  QCoreApplication::installTranslator(translator_.get());
  bar_->setObjectName(QStringLiteral("appMenuBar"));

  QMenu* file = bar_->addMenu(QStringLiteral("Файл"));
  file->setObjectName(QStringLiteral("menuFile"));
  connect(add(file, QStringLiteral("menuNewWindow"), QStringLiteral("Новое окно"), QKeySequence(Qt::CTRL | Qt::Key_N)),
          &QAction::triggered, this, &AppMenuBar::newWindowRequested);
  connect(add(file, QStringLiteral("menuCloseWindow"), QStringLiteral("Закрыть окно"), QKeySequence(Qt::CTRL | Qt::Key_W)),
          &QAction::triggered, this, [this] {
            if (QWidget* w = targetWindow(windows_())) w->close();
          });
  file->addSeparator();
  QAction* about = add(file, QStringLiteral("menuAbout"), QStringLiteral("О программе Quorvane"), {});
  // The role, not the text, lets a Mac move this item to the application menu.
  about->setMenuRole(QAction::AboutRole);
  connect(about, &QAction::triggered, this, &AppMenuBar::aboutRequested);
  QAction* quit = add(file, QStringLiteral("menuBarQuit"), QStringLiteral("Завершить Quorvane"),
                      QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setMenuRole(QAction::QuitRole);
  connect(quit, &QAction::triggered, this, &AppMenuBar::quitRequested);

  edit_ = bar_->addMenu(QStringLiteral("Правка"));
  edit_->setObjectName(QStringLiteral("menuEdit"));
  for (const EditCommand& c : kEditCommands) {
    if (c.name == nullptr) {
      edit_->addSeparator();
      continue;
    }
    QAction* action = add(edit_, QString::fromLatin1(c.name), QString::fromUtf8(c.text), c.key);
    const char* slot = c.slot;
    connect(action, &QAction::triggered, this, [slot] {
      // The focus is read when the command runs and its slot checked again, since the widget may
      // differ from the one the enabled state was worked out for. The captured slot name is a
      // string literal from the table, so it outlives the action.
      QWidget* focus = QApplication::focusWidget();
      if (hasSlot(focus, QByteArray(slot))) QMetaObject::invokeMethod(focus, slot);
    });
    // Stored on the action so that updateEditing can test the same slot without going back to the
    // table.
    action->setProperty("qvSlot", QByteArray(slot));
    editing_.append(action);
  }
  connect(edit_, &QMenu::aboutToShow, this, &AppMenuBar::updateEditing);

  window_ = bar_->addMenu(QStringLiteral("Окно"));
  window_->setObjectName(QStringLiteral("menuWindow"));
  connect(add(window_, QStringLiteral("menuMinimize"), QStringLiteral("Свернуть"), QKeySequence(Qt::CTRL | Qt::Key_M)),
          &QAction::triggered, this, [this] {
            if (QWidget* w = targetWindow(windows_())) w->showMinimized();
          });
  window_->addSeparator();
  connect(window_, &QMenu::aboutToShow, this, &AppMenuBar::updateWindows);
  // The editing commands follow the focus even with the menu closed, so
  // that their keys reach only a widget that has them.
  connect(qApp, &QApplication::focusChanged, this, &AppMenuBar::updateEditing);

  // This calls the windows function before the constructor returns, so the function must already
  // be able to answer by then.
  update();
}

// Removed before the member is destroyed, or the application would keep a pointer to a deleted
// translator.
AppMenuBar::~AppMenuBar() { QCoreApplication::removeTranslator(translator_.get()); }

QAction* AppMenuBar::add(QMenu* menu, const QString& name, const QString& text, const QKeySequence& key) {
  auto* action = menu->addAction(text);
  action->setObjectName(name);
  action->setShortcut(key);
  // The commands work from every window of the app, whether or not the
  // menu bar is shown.
  action->setShortcutContext(Qt::ApplicationShortcut);
  return action;
}

void AppMenuBar::update() {
  updateEditing();
  updateWindows();
}

void AppMenuBar::updateEditing() {
  QWidget* focus = QApplication::focusWidget();
  // Enabled means that the slot exists, not that there is something to do: "Отменить" is enabled
  // in a line edit with nothing to undo.
  for (QAction* action : editing_) action->setEnabled(hasSlot(focus, action->property("qvSlot").toByteArray()));
}

void AppMenuBar::updateWindows() {
  for (QAction* item : windowItems_) {
    // Only the items made here are removed, so "Свернуть" and the separator stay above the new
    // list. Removing an action from a menu does not delete it, hence the deletion that follows.
    window_->removeAction(item);
    item->deleteLater();
  }
  windowItems_.clear();
  QWidget* active = QApplication::activeWindow();
  for (QWidget* w : windows_()) {
    QAction* item = window_->addAction(w->windowTitle());
    item->setObjectName(QStringLiteral("menuWindowItem"));
    item->setCheckable(true);
    item->setChecked(w == active);
    // With the window as context the connection ends when the window is destroyed, so an item left
    // in the list until the next refresh cannot reach a deleted window.
    connect(item, &QAction::triggered, w, [w] {
      // Only for a minimised window, as showNormal would also take a maximised one out of that
      // state.
      if (w->isMinimized()) w->showNormal();
      w->show();
      w->raise();
      w->activateWindow();
    });
    windowItems_.append(item);
  }
}

}  // namespace qv
