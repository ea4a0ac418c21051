// IPv4 addresses and prefixes as the simulated Mac stores and prints them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace simmac {

// Parses the strict dotted form: four decimal octets 0-255, no leading zeros.
std::optional<std::uint32_t> parseIPv4(std::string_view text);

// Dotted form of a host-order address.
std::string formatIPv4(std::uint32_t addr);

// Host-order netmask of a prefix length 0..32.
std::uint32_t prefixMask(int len);

// Prefix length of a contiguous netmask, or nothing for a non-contiguous one.
std::optional<int> maskLength(std::uint32_t mask);

// netstat's short form of a network destination with -n: the classful
// abbreviation ("127", "169.254", "192.168.1", "10.147.17") followed by
// "/len" unless the length is the classful one ("0/1", "128.0/1").
// 0.0.0.0/0 is "default". Host routes are printed in full by the caller.
std::string netstatNetName(std::uint32_t addr, int len);

// Reads a destination the way scenario files and netstat write it: "default",
// a full address, "a.b.c.d/len", or a short form ("127", "192.168.1",
// "10.147.17/24"). Missing octets are zero; without "/len" a short or full
// form takes its classful length. Returns address and length.
struct Prefix {
  std::uint32_t addr = 0;
  int len = 0;
  bool operator==(const Prefix&) const = default;
};
std::optional<Prefix> parseDestination(std::string_view text);

// "a.b.c.d/len" with a strict address and 0 <= len <= 32.
std::optional<Prefix> parseCIDR(std::string_view text);

// True when addr lies inside prefix.
bool contains(const Prefix& prefix, std::uint32_t addr);

}  // namespace simmac
