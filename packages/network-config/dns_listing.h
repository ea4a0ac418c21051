// What "networksetup -getdnsservers SERVICE" prints: macOS's sentence
// "There aren't any DNS Servers set on SERVICE." when none is set by hand,
// else one IP address a line.
#pragma once

#include <optional>
#include <string_view>

#include "network-config/snapshot.h"

namespace qv {

// The servers listed (none for the sentence); nothing when the output is
// neither the sentence nor addresses, e.g. empty or a tool's garbled reply.
std::optional<OptionalList> dnsListing(std::string_view output);

}  // namespace qv
