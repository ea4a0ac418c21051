// The IPv4 address an interface sends from, as "ifconfig <iface>" prints it:
// the first "inet A netmask M ..." line.
#pragma once

#include <optional>
#include <string>

#include "network-config/command.h"
#include "shared/error.h"

namespace qv {

// Reads ifconfig's listing of iface: its first IPv4 address in dotted
// form, nothing when it has none (not on a network yet). A failed run is
// the error, unchanged; iface must be a plain interface name (checked by
// the caller).
Result<std::optional<std::string>> InterfaceAddress(const std::string& iface, const Runner& run);

// The same from a listing already read.
std::optional<std::string> firstInetAddress(std::string_view ifconfig);

}  // namespace qv
