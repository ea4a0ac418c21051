// The diagnostics section: labelled rows for the state, the interface, the
// last handshake, the received and sent byte counts and the external IPv4
// address; the model's diagnostic message when there is one; four
// buttons: check the external IP now (only while connected), refresh the
// status, open the folder of the activity log, copy a report for the
// server's admin; and a graph of the traffic of the last five minutes. A
// form padded by 24 points.
#pragma once

#include <QWidget>

#include "url_opener.h"

class QLabel;
class QPushButton;

namespace qv {

class VPNModel;

class DiagnosticSection : public QWidget {
  Q_OBJECT
 public:
  DiagnosticSection(VPNModel& model, UrlOpener openUrl, QWidget* parent = nullptr);

  static constexpr int kPadding = 24;

  void render();
  // Asks whether to include the addresses, then copies the report.
  void askForReport();
  // Builds the report (see diagnostic_report.h) with the helper's version
  // and doctor line, puts it on the clipboard and says so.
  void copyReport(bool withAddresses);

 signals:
  void reportCopied(const QString& text);

 private:
  VPNModel& model_;
  UrlOpener openUrl_;
  QLabel* state_;
  QLabel* interface_;
  QLabel* handshake_;
  QLabel* received_;
  QLabel* sent_;
  QLabel* externalIP_;
  QLabel* message_;
  QPushButton* checkIP_;
};

}  // namespace qv
