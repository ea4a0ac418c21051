#include "macos-daemon/helper_operations.h"

namespace qv {
namespace {

TunnelEnv withReconcile(TunnelEnv env, SiteExceptions* exceptions) {
  env.reconcileExclusions = [exceptions] { (void)exceptions->reconcileExclusions(); };
  return env;
}

}  // namespace

HelperOperations::HelperOperations(TunnelEnv env, SiteExceptions exceptions)
    : exceptions_(std::move(exceptions)), tunnel_(withReconcile(std::move(env), &exceptions_)) {}

HelperOperations HelperOperations::System() {
  return HelperOperations(TunnelEnv::System(), SiteExceptions(Paths::System()));
}

}  // namespace qv
