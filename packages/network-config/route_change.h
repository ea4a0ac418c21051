// Adding and deleting single routes with /sbin/route.
//
// /sbin/route exits 0 after an add or delete even when the kernel refuses
// the change; the refusal shows only in what it prints: a line
// "route: writing to routing socket: <reason>" on standard error and/or the
// echoed command "<add|delete> <host|net> <dest>: gateway <gw>: <reason>" on
// standard output (a change that went through echoes the same line without
// the trailing ": <reason>"). Every route add and delete of the helper goes
// through routeChange, so such a run counts as failed like any other.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network-config/command.h"
#include "shared/error.h"

namespace qv {

// The reason of a refusal printed by a route add or delete ("File exists",
// "not in table", ...), taken from the first line of output that carries
// one; nothing when the output shows no refusal.
std::optional<std::string> routeRefusal(std::string_view output);

// Runs "/sbin/route" with args (an add or delete, "-n" first) through run.
// A failed run is returned unchanged; a run that exited 0 but printed a
// refusal, or no echo of the change at all, fails in the runner's form
// "/sbin/route: <reason>: <trimmed output>", the reason kept as the
// wrapped cause.
Result<void> routeChange(const Runner& run, const std::vector<std::string>& args);

}  // namespace qv
