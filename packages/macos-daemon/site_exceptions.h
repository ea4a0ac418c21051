// Site exceptions while the helper service runs: bringing the bypass routes
// in line with what the listed domains resolve to, listing the exceptions
// with their state, and adding or removing one. Every call runs with the
// service's operation lock held, so none of them overlap each other, a
// connect or a disconnect.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "macos-daemon/operations.h"
#include "macos-daemon/protocol.h"
#include "shared/constants.h"

namespace qv {

class SiteExceptions {
 public:
  explicit SiteExceptions(Paths paths,
                          std::chrono::milliseconds resolveLimit = std::chrono::milliseconds(kResolveDeadline))
      : paths_(std::move(paths)), resolveLimit_(resolveLimit) {}

  // Resolves every listed domain, records the addresses in the journal and
  // adds, repairs and removes bypass routes to match. No map at all when no
  // tunnel is recorded (nothing is done then).
  std::optional<FailureMap> reconcileExclusions();

  // The stored exceptions with their addresses and state; per-domain
  // messages and the general one come from failures when given.
  Response exceptionList(const FailureMap* failures);

  // "exclude_add" or "exclude_remove" of one domain as typed, then a full
  // reconciliation; answers with the new list.
  Response updateException(const std::string& action, const std::string& domain);

 private:
  Paths paths_;
  std::chrono::milliseconds resolveLimit_;
};

}  // namespace qv
