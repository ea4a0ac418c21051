// The app's menu bar, in Russian, as a Mac app has one. On a Mac it is the
// menu bar at the top of the screen; elsewhere it is not shown, and its
// commands work by their keys from any of the app's windows.
//
//   application menu (a Mac moves these two there; elsewhere they stay in
//   "Файл"): "О программе Quorvane" (aboutRequested), "Завершить
//   Quorvane" ⌘Q (quitRequested)
//   "Файл":   "Новое окно" ⌘N (newWindowRequested), "Закрыть окно" ⌘W
//   "Правка": "Отменить" ⌘Z, "Повторить" ⇧⌘Z, "Вырезать" ⌘X,
//             "Скопировать" ⌘C, "Вставить" ⌘V, "Выбрать все" ⌘A: sent to
//             the widget with the keyboard focus, enabled when it has them
//   "Окно":   "Свернуть" ⌘M, then an item for each open window (the
//             active one checked) that brings it to the front
//
// "Закрыть окно" and "Свернуть" act on the active window. The items the Mac
// adds to the application menu itself (Службы, Скрыть Quorvane, …) are
// given in Russian too.
#pragma once

#include <QList>
#include <QObject>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QMenuBar;
class QTranslator;
class QWidget;

namespace qv {

class AppMenuBar : public QObject {
  Q_OBJECT
 public:
  // windows: the app's open windows, for the "Окно" menu.
  explicit AppMenuBar(std::function<QList<QWidget*>()> windows, QObject* parent = nullptr);
  ~AppMenuBar() override;

  QMenuBar* menuBar() const { return bar_.get(); }
  // Brings the enabled state of the editing commands and the window list
  // up to date; each menu also does so itself when it opens.
  void update();

 signals:
  void aboutRequested();
  void newWindowRequested();
  void quitRequested();

 private:
  QAction* add(QMenu* menu, const QString& name, const QString& text, const QKeySequence& key);
  void updateEditing();
  void updateWindows();

  std::function<QList<QWidget*>()> windows_;
  std::unique_ptr<QMenuBar> bar_;
  std::unique_ptr<QTranslator> translator_;
  QMenu* edit_ = nullptr;
  QMenu* window_ = nullptr;
  QList<QAction*> editing_;
  QList<QAction*> windowItems_;
};

}  // namespace qv
