// Scenario files: the JSON of a Mac (mac.h), with // comments allowed and
// two ways to build on another scenario instead of repeating it:
//
//   "extends": "home-wifi.json"   start from that file (relative to this
//                                 one); the other keys are merged into it
//                                 as a JSON merge patch (RFC 7386): objects
//                                 merge, anything else replaces, null removes
//   "routes+": [ ... ]            appended to the inherited "routes"; the
//                                 same works for any list ("interfaces+",
//                                 "services+", "faults+")
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "mac_json.h"

namespace simmac {

// Reads a scenario file with everything it extends. Throws
// std::runtime_error naming the file and the fault.
Mac scenarioFromFile(const std::string& path);

// The same for text that is not a file; "extends" is relative to baseDir.
Mac scenarioFromText(const std::string& text, const std::string& baseDir);

}  // namespace simmac
