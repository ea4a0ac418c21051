#include "view_test_support.h"

#include <QFile>

namespace qv::test {

ModelRig::ModelRig(const QByteArray& status, const QByteArray& sites, const QByteArray& diagnose) {
  helper_.answer(QStringLiteral("status"), status);
  helper_.answer(QStringLiteral("exclude list"), sites);
  if (!diagnose.isEmpty()) helper_.answer(QStringLiteral("diagnose"), diagnose);
  model_ = makeModel(helper_, clock_);
  settled_ = settle();
}

bool ModelRig::showStatus(const QByteArray& status) {
  helper_.answer(QStringLiteral("status"), status);
  model_->refresh();
  return settle();
}

bool ModelRig::showSites(const QByteArray& sites) {
  helper_.answer(QStringLiteral("exclude list"), sites);
  model_->refreshExceptions();
  return settle();
}

TempHome::TempHome(bool xdg)
    : home_(qgetenv("HOME")), xdg_(qgetenv("XDG_CONFIG_HOME")), hadXdg_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
  qputenv("HOME", QFile::encodeName(dir_.filePath(QStringLiteral("home"))));
  if (xdg) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("config"))));
  } else {
    qunsetenv("XDG_CONFIG_HOME");
  }
}

TempHome::~TempHome() {
  qputenv("HOME", home_);
  if (hadXdg_) {
    qputenv("XDG_CONFIG_HOME", xdg_);
  } else {
    qunsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace qv::test
