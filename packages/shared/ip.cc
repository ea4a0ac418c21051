#include "shared/ip.h"

#include <arpa/inet.h>

#include <cstring>

namespace qv {

std::optional<std::uint32_t> IPAddr::v4() const {
  if (!is6) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
  }
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes.data(), kMapped, 12) != 0) return std::nullopt;
  return (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) | (std::uint32_t{bytes[14]} << 8) |
         std::uint32_t{bytes[15]};
}

namespace {

std::optional<IPAddr> parseStrictIPv4(std::string_view s) {
  IPAddr a;
  int octet = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    std::size_t n = 0;
    int v = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 4) {
      v = v * 10 + (s[n] - '0');
      ++n;
    }
    if (n == 0 || n > 3 || v > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    a.bytes[octet++] = static_cast<std::uint8_t>(v);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return a;
}

}  // namespace

std::optional<IPAddr> parseIP(std::string_view s) {
  if (s.find(':') == std::string_view::npos) return parseStrictIPv4(s);
  if (s.size() >= INET6_ADDRSTRLEN + 8) return std::nullopt;
  // inet_pton reads a C string: a NUL byte inside the text would end it
  // early and let "::1<NUL>anything" pass. Only hex digits, ':' and '.'
  // can make up an IPv6 text here (no zone), so anything else is refused.
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return std::nullopt;
  }
  // The embedded IPv4 tail of an IPv6 text must be strict as well.
  auto lastColon = s.rfind(':');
  std::string_view tail = s.substr(lastColon + 1);
  if (tail.find('.') != std::string_view::npos && !parseStrictIPv4(tail)) return std::nullopt;
  std::string text(s);
  IPAddr a;
  a.is6 = true;
  if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) != 1) return std::nullopt;
  return a;
}

std::optional<std::uint32_t> parseIPv4(std::string_view s) {
  auto a = parseIP(s);
  if (!a) return std::nullopt;
  return a->v4();
}

std::string formatIPv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." + std::to_string((a >> 8) & 0xff) +
         "." + std::to_string(a & 0xff);
}

std::optional<CIDR> parseCIDR(std::string_view s) {
  auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto addr = parseIP(s.substr(0, slash));
  if (!addr) return std::nullopt;
  std::string_view p = s.substr(slash + 1);
  if (p.empty() || p.size() > 3) return std::nullopt;
  int prefix = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    prefix = prefix * 10 + (c - '0');
  }
  if (p.size() > 1 && p[0] == '0') return std::nullopt;
  if (prefix > (addr->is6 ? 128 : 32)) return std::nullopt;
  return CIDR{*addr, prefix};
}

std::optional<HostPort> splitHostPort(std::string_view s) {
  auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  HostPort hp;
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    hp.host = std::string(s.substr(1, close - 1));
    if (hp.host.find_first_of("[]") != std::string::npos) return std::nullopt;
  } else {
    hp.host = std::string(s.substr(0, colon));
    if (hp.host.find_first_of(":[]") != std::string::npos) return std::nullopt;
  }
  hp.port = std::string(s.substr(colon + 1));
  if (hp.port.find_first_of("[]") != std::string::npos) return std::nullopt;
  return hp;
}

}  // namespace qv
