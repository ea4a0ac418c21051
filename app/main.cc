// Quorvane, the desktop app: QuorvaneApp on the process's one model, with
// the main window shown at start.
#include <QApplication>
#include <memory>

#include "quorvane_app.h"
#include "shared/build_config.h"
#include "vpn_model.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvane"));
  // Where the remembered window frame is kept (on a Mac the preferences
  // domain com.quorvane.Quorvane).
  QApplication::setOrganizationName(QStringLiteral("Quorvane"));
  QApplication::setOrganizationDomain(QStringLiteral("quorvane.com"));
  QApplication::setApplicationVersion(QString::fromLatin1(qv::kVersion));
  qv::QuorvaneApp app(std::make_unique<qv::VPNModel>());
  app.showMainWindow();
  return QApplication::exec();
}
