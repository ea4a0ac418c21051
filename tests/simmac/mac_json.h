// The JSON form of a Mac: the state file and scenario files.
#pragma once

#include <nlohmann/json.hpp>

#include "mac.h"

namespace simmac {

// Parsing is strict about types and names (unknown keys are refused) so a
// typo in a scenario fails loudly instead of silently giving another Mac.
nlohmann::json toJson(const Mac& mac);
Mac macFromJson(const nlohmann::json& j);  // throws std::runtime_error

}  // namespace simmac
