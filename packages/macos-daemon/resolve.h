// Resolution of the site-exception domains into the IPv4 addresses that may
// bypass the tunnel. All lookups of one run share one deadline; a lookup that
// has not answered by then fails for its domain and is left behind without
// holding the caller.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "macos-daemon/operations.h"
#include "shared/constants.h"
#include "shared/error.h"
#include "shared/ip.h"

namespace qv {

using Deadline = std::chrono::steady_clock::time_point;
using LookupFn = std::function<Result<std::vector<IPAddr>>(Deadline deadline, const std::string& domain)>;

// Asks the operating system's resolver for the domain's A records only.
Result<std::vector<IPAddr>> systemLookupIPv4(Deadline deadline, const std::string& domain);

// Every lookup goes through this value; tests replace it.
extern LookupFn lookupIPv4;

inline constexpr char kDNSFailure[] = "DNS не вернул допустимый публичный IPv4";

struct Resolution {
  // domain → usable addresses: dotted IPv4, no duplicates, sorted as text.
  std::map<std::string, std::vector<std::string>> resolved;
  // domain → failure message.
  FailureMap failures;
};

// Resolves every domain at once, keeping only public IPv4 addresses other
// than dns and endpoint.
Resolution resolveExclusions(const std::vector<std::string>& domains, const std::string& dns,
                             const std::string& endpoint,
                             std::chrono::milliseconds limit = std::chrono::milliseconds(kResolveDeadline));

}  // namespace qv
