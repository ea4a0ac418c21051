#include "view_test_support.h"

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

}  // namespace qv::test
