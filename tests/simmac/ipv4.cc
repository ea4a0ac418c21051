#include "ipv4.h"

#include <charconv>

namespace simmac {

namespace {

// One decimal number 0..max without leading zeros (a lone "0" is fine).
std::optional<std::uint32_t> strictNumber(std::string_view text, std::uint32_t max) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// Classful network mask of an address, as BSD netstat guesses it: class A,
// class B, otherwise class C (class D and E included).
std::uint32_t classfulMask(std::uint32_t addr) {
  if ((addr & 0x80000000u) == 0) return 0xff000000u;
  if ((addr & 0xc0000000u) == 0x80000000u) return 0xffff0000u;
  return 0xffffff00u;
}

}  // namespace

std::optional<std::uint32_t> parseIPv4(std::string_view text) {
  std::uint32_t addr = 0;
  for (int i = 0; i < 4; ++i) {
    auto dot = text.find('.');
    if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
    auto part = text.substr(0, dot);
    auto octet = strictNumber(part, 255);
    if (!octet) return std::nullopt;
    addr = (addr << 8) | *octet;
    text = i < 3 ? text.substr(dot + 1) : std::string_view();
  }
  return addr;
}

std::string formatIPv4(std::uint32_t addr) {
  return std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 0xff) + "." +
         std::to_string((addr >> 8) & 0xff) + "." + std::to_string(addr & 0xff);
}

std::uint32_t prefixMask(int len) {
  if (len <= 0) return 0;
  if (len >= 32) return 0xffffffffu;
  return ~((1u << (32 - len)) - 1);
}

std::optional<int> maskLength(std::uint32_t mask) {
  int len = 0;
  while (len < 32 && (mask & (0x80000000u >> len))) ++len;
  if (prefixMask(len) != mask) return std::nullopt;
  return len;
}

std::string netstatNetName(std::uint32_t addr, int len) {
  if (addr == 0 && len == 0) return "default";
  std::uint32_t classMask = classfulMask(addr);
  std::string text;
  // The switch of BSD netstat falls through from class A to C while the
  // host part of the guessed class is not zero.
  if (classMask == 0xff000000u && (addr & 0x00ffffffu) == 0) {
    text = std::to_string(addr >> 24);
  } else if (classMask != 0xffffff00u && (addr & 0x0000ffffu) == 0) {
    text = std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 0xff);
  } else if ((addr & 0x000000ffu) == 0) {
    text = std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 0xff) + "." +
           std::to_string((addr >> 8) & 0xff);
  } else {
    text = formatIPv4(addr);
  }
  if (prefixMask(len) != classMask) text += "/" + std::to_string(len);
  return text;
}

std::optional<Prefix> parseDestination(std::string_view text) {
  if (text == "default") return Prefix{0, 0};
  std::optional<int> len;
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    auto n = strictNumber(text.substr(slash + 1), 32);
    if (!n) return std::nullopt;
    len = static_cast<int>(*n);
    text = text.substr(0, slash);
  }
  std::uint32_t addr = 0;
  int octets = 0;
  while (octets < 4) {
    auto dot = text.find('.');
    auto octet = strictNumber(text.substr(0, dot), 255);
    if (!octet) return std::nullopt;
    addr |= *octet << (24 - 8 * octets);
    ++octets;
    if (dot == std::string_view::npos) break;
    text = text.substr(dot + 1);
    if (octets == 4) return std::nullopt;
  }
  if (!len) len = maskLength(classfulMask(addr));
  if ((addr & ~prefixMask(*len)) != 0) return std::nullopt;
  return Prefix{addr, *len};
}

std::optional<Prefix> parseCIDR(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto addr = parseIPv4(text.substr(0, slash));
  auto len = strictNumber(text.substr(slash + 1), 32);
  if (!addr || !len) return std::nullopt;
  return Prefix{*addr, static_cast<int>(*len)};
}

bool contains(const Prefix& prefix, std::uint32_t addr) {
  auto mask = prefixMask(prefix.len);
  return (addr & mask) == (prefix.addr & mask);
}

}  // namespace simmac
