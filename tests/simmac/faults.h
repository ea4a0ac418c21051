// Planned misbehaviour of the stand-in tools (see Fault in mac.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mac.h"

namespace simmac {

// Takes the first fault planned for tool whose pattern matches args joined
// by single blanks: counts it down (dropping it when used up) and returns a
// copy. Nothing when no fault applies.
std::optional<Fault> takeFault(Mac& mac, const std::string& tool, const std::vector<std::string>& args);

}  // namespace simmac
