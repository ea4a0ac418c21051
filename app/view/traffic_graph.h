// A small graph of the tunnel's receive and send rates over the last five
// minutes, drawn by us: two lines (receive in the accent colour, send in
// green) over a hairline base, scaled to the highest rate shown, with the
// scale's top and the two colours named in a caption row. Its size follows
// the form it sits in (full width, a fixed height). Its accessible name is
// the current rates, "Приём 1,2 МБ/с, передача 40 КБ/с", or "Нет данных о
// трафике" when there are none.
#pragma once

#include <QWidget>

namespace qv {

class VPNModel;

class TrafficGraph : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 96;

  explicit TrafficGraph(VPNModel& model, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The text it is read as.
  QString summary() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void update_();

  VPNModel& model_;
};

}  // namespace qv
