// MainView: the content of one app window, a two-column split view. The
// sidebar lists the five sections ("Подключение" 0, "Диагностика" 2,
// "Настройки" 3, "Исключения" 4, "О приложении" 5, each with its symbol);
// selecting a row writes its tag into `tab`, and the detail area shows the
// section `tab` names, the connection section for every other value. The
// sidebar is at least 170 points wide and the detail area at least 430 × 360,
// which bounds the window; no other size is set. The window title is
// "Quorvane".
//
// `tab` and `siteInput` belong to this window only: they start at 0 and empty
// and live as long as it does, so the site field keeps its text across
// section switches. Everything else comes from the shared model.
//
// The window commands (a new window, closing, quitting) are the app's menu
// bar's (AppMenuBar).
#pragma once

#include <QString>
#include <QWidget>

#include "url_opener.h"

class QSplitter;
class QStackedWidget;

namespace qv {

class AboutSection;
class ConnectionSection;
class DiagnosticSection;
class ExclusionsSection;
class SettingsSection;
class Sidebar;
class VPNModel;

class MainView : public QWidget {
  Q_OBJECT
 public:
  explicit MainView(VPNModel& model, UrlOpener openUrl = desktopOpener(), QWidget* parent = nullptr);

  static constexpr int kSidebarMinWidth = 170;
  static constexpr int kDetailMinWidth = 430;
  static constexpr int kDetailMinHeight = 360;

  VPNModel& model() const { return model_; }
  int tab() const { return tab_; }
  const QString& siteInput() const { return siteInput_; }
  // The section the detail area shows now.
  QWidget* currentSection() const;

 public slots:
  // Any value; those without a row select no row and show the connection
  // section.
  void setTab(int tab);
  void setSiteInput(const QString& text);

 signals:
  void tabChanged(int tab);
  void siteInputChanged(const QString& text);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void styleDivider();

  VPNModel& model_;
  int tab_ = 0;
  QString siteInput_;
  QSplitter* splitter_;
  Sidebar* sidebar_;
  QStackedWidget* detail_;
  ConnectionSection* connection_;
  DiagnosticSection* diagnostic_;
  SettingsSection* settings_;
  ExclusionsSection* exclusions_;
  AboutSection* about_;
};

}  // namespace qv
