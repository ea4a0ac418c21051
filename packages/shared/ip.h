// IP address texts as the helper accepts them: IPv4 in the strict dotted form
// (four decimal octets 0-255, no leading zeros), IPv6 in its usual forms. An
// IPv4-mapped IPv6 address (::ffff:a.b.c.d) counts as the IPv4 address it
// carries wherever "the IPv4 form" is asked for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct IPAddr {
  bool is6 = false;                    // parsed from an IPv6 text
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four bytes when !is6

  // The IPv4 address this is or carries (host byte order), if any.
  std::optional<std::uint32_t> v4() const;
};

// Parses an IPv4 or IPv6 address text (no zone, no brackets, no prefix).
std::optional<IPAddr> parseIP(std::string_view s);
// The IPv4 form of an address text (strict dotted IPv4 or IPv4-mapped IPv6).
std::optional<std::uint32_t> parseIPv4(std::string_view s);
// Dotted text of an IPv4 address given in host byte order.
std::string formatIPv4(std::uint32_t a);

struct CIDR {
  IPAddr addr;
  int prefix = 0;
};
// "address/prefix" with a prefix of 0-32 (IPv4) or 0-128 (IPv6).
std::optional<CIDR> parseCIDR(std::string_view s);

struct HostPort {
  std::string host;
  std::string port;
};
// Splits "host:port" or "[host]:port". Fails when there is no port, when an
// unbracketed host holds a colon, or when brackets are misplaced.
std::optional<HostPort> splitHostPort(std::string_view s);

}  // namespace qv
