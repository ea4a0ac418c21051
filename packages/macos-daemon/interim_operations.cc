#include "macos-daemon/interim_operations.h"

#include "macos-daemon/owned_profile.h"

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

// What status gives when there is no state journal: the profile's server
// settings, as far as they could be read; the profile's own error is no
// concern of a status query.
Response InterimOperations::status() {
  Profile profile;
  (void)ownedProfile(paths_, profile);
  Response r;
  r.OK = true;
  r.Status = "disconnected";
  r.Endpoint = profile.Endpoint;
  r.DNS = profile.DNS;
  r.MTU = profile.MTU;
  return r;
}

Response InterimOperations::diagnose() { return refused(); }

Response InterimOperations::exceptionList(const FailureMap*) { return refused(); }

Response InterimOperations::updateException(const std::string&, const std::string&) { return refused(); }

std::optional<FailureMap> InterimOperations::reconcileExclusions() { return std::nullopt; }

}  // namespace qv
