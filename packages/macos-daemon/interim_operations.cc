#include "macos-daemon/interim_operations.h"

namespace qv {

namespace {

constexpr char kNotYet[] = "операция пока не поддерживается";

Response refused() {
  Response r;
  r.OK = false;
  r.Error = kNotYet;
  return r;
}

}  // namespace

Result<void> InterimOperations::connect() { return fail(kNotYet); }

Result<void> InterimOperations::disconnect() { return fail(kNotYet); }

Response InterimOperations::status() {
  Response r;
  r.OK = true;
  r.Status = "disconnected";
  return r;
}

Response InterimOperations::diagnose() { return refused(); }

Response InterimOperations::exceptionList(const FailureMap*) { return refused(); }

Response InterimOperations::updateException(const std::string&, const std::string&) { return refused(); }

std::optional<FailureMap> InterimOperations::reconcileExclusions() { return std::nullopt; }

}  // namespace qv
