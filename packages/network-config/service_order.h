// What "networksetup -listnetworkserviceorder" prints: each service as
// "(N) Name" followed by a line "(Hardware Port: …, Device: enX)"; a
// disabled service is numbered "(*)" instead.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The first enabled service whose device line names iface (en1 is not
// en10); the name is on the line before, after its first ") ". A disabled
// service is skipped: macOS asks none of its settings. Empty when there is
// none.
std::string serviceOf(std::string_view listing, const std::string& iface);

}  // namespace qv
