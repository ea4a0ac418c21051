// The one runner of system tools. Every reading and change of the Mac's
// network goes through a tool started here: by absolute path, with separate
// arguments and no shell, standard input on the null device, standard output
// and standard error collected into one buffer in write order, under a time
// limit after which the tool is killed outright.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "shared/error.h"

namespace qv {

// The shape of every runner: tool path and arguments in, the whole output
// (untrimmed) out, or an error "<path>: <cause>: <trimmed output>" whose
// cause (exit status N, signal: killed, or the start error) stays attached.
using Runner = std::function<Result<std::string>(const std::string& name, const std::vector<std::string>& args)>;

// Runs name with args under the 8-second limit.
Result<std::string> Command(const std::string& name, const std::vector<std::string>& args);
// The same with a limit of the caller's choosing (tests).
Result<std::string> CommandWithin(const std::string& name, const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit);

// The runner of the bypass-route operations; it is Command and nothing in
// the helper changes it. Tests replace it.
extern Runner bypassCommand;

// The value of the first "key: value" line of s whose trimmed key is exactly
// k (split at the first ':' only), trimmed; empty when no line matches.
std::string field(std::string_view s, std::string_view k);

// True when name is a tunnel interface name: "utun" and one or more digits.
bool tunName(std::string_view name);

}  // namespace qv
