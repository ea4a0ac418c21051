// The site exceptions section. Group "Сайты без VPN": the site field with
// "Добавить", "Пока нет исключений." for an empty list, one row per listed
// site (its domain, whether its bypass is active, its error, "Удалить"), the
// model's outcome text of the last edit, and "Обновить состояние". Group
// "Как работают исключения": three fixed texts. A form padded by 20 points.
//
// The field's text is the window's `siteInput` (MainView keeps it across
// section switches). Adding sends the text trimmed of white space, letter
// case unchanged, and empties the field at once. "Добавить" is disabled for
// an empty text, while an exception command runs and while the helper is
// not installed; the Return key adds in those states too, and does nothing
// only for an empty text.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "vpn_status.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace qv {

class FormGroup;
class VPNModel;

class ExclusionsSection : public QWidget {
  Q_OBJECT
 public:
  explicit ExclusionsSection(VPNModel& model, QWidget* parent = nullptr);

  static constexpr int kPadding = 20;
  static constexpr int kRowSpacing = 4;
  // The field's placeholder: an example domain bare, then as a secure web
  // address.
  static QString placeholder();

  QString siteInput() const;
  // Shows `text` in the field (no effect when it is already there).
  void setSiteInput(const QString& text);

  // The add action of the button and of the Return key.
  void addSite();

 signals:
  // The field's text changed, by typing or by `addSite`.
  void siteInputChanged(const QString& text);

 private:
  void renderRows();
  void renderState();
  QWidget* makeRow(int index);

  VPNModel& model_;
  FormGroup* sites_;
  QLineEdit* field_;
  QPushButton* add_;
  QLabel* empty_;
  QList<QWidget*> rows_;
  std::optional<QList<SiteException>> shown_;  // the list the rows show
  QLabel* message_;
};

}  // namespace qv
