// Stand-in operations for the helper service until the tunnel lifecycle and
// the site exceptions are built: status answers what it gives with no state
// journal, everything else refuses with a plain sentence. To be replaced.
#pragma once

#include "macos-daemon/operations.h"
#include "shared/constants.h"

namespace qv {

class InterimOperations final : public Operations {
 public:
  explicit InterimOperations(Paths paths) : paths_(std::move(paths)) {}

  Result<void> connect() override;
  Result<void> disconnect() override;
  Response status() override;
  Response diagnose() override;
  Response exceptionList(const FailureMap* failures) override;
  Response updateException(const std::string& action, const std::string& domain) override;
  std::optional<FailureMap> reconcileExclusions() override;

 private:
  Paths paths_;
};

}  // namespace qv
