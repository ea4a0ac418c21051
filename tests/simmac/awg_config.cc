#include "awg_config.h"

#include <cstdint>

#include "ipv4.h"

namespace simmac {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<unsigned long> decimal(const std::string& text, unsigned long max) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

std::optional<std::string> valueAfter(const std::string& line, const std::string& prefix) {
  if (line.rfind(prefix, 0) != 0) return std::nullopt;
  return line.substr(prefix.size());
}

}  // namespace

bool isKey(const std::string& text) {
  if (text.size() != 44 || text[43] != '=') return false;
  for (std::size_t i = 0; i < 43; ++i)
    if (std::string_view(kAlphabet).find(text[i]) == std::string_view::npos) return false;
  // 32 bytes leave the last two bits of the 43rd character unused: zero.
  return std::string_view(kAlphabet).find(text[42]) % 4 == 0;
}

std::string fakePublicKey(const std::string& privateKey) {
  std::uint64_t h = 1469598103934665603ull;
  std::string out;
  for (int i = 0; i < 43; ++i) {
    for (char c : privateKey) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h = (h ^ static_cast<std::uint64_t>(i)) * 1099511628211ull;
    std::size_t index = (h >> 20) % 64;
    // 32 bytes leave the last two bits of the 43rd character unused: zero.
    if (i == 42) index -= index % 4;
    out += kAlphabet[index];
  }
  return out + "=";
}

std::optional<AwgConfig> parseAwgConfig(const std::string& text, std::string& why) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) {
      why = "last line without a line end: " + text.substr(start);
      return std::nullopt;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (lines.size() != 11) {
    why = "expected 11 lines, got " + std::to_string(lines.size());
    return std::nullopt;
  }
  AwgConfig c;
  auto bad = [&](std::size_t n) {
    why = "Line unrecognized: `" + lines[n] + "'";
    return std::nullopt;
  };
  if (lines[0] != "[Interface]") return bad(0);
  auto key = valueAfter(lines[1], "PrivateKey = ");
  if (!key || !isKey(*key)) return bad(1);
  c.privateKey = *key;
  for (int i = 0; i < 4; ++i) {
    auto v = valueAfter(lines[2 + i], "H" + std::to_string(i + 1) + " = ");
    auto n = v ? decimal(*v, 4294967295ul) : std::nullopt;
    if (!n) return bad(2 + i);
    c.h.push_back(*n);
  }
  if (lines[6] != "[Peer]") return bad(6);
  auto pub = valueAfter(lines[7], "PublicKey = ");
  if (!pub || !isKey(*pub)) return bad(7);
  c.publicKey = *pub;
  auto endpoint = valueAfter(lines[8], "Endpoint = ");
  if (!endpoint) return bad(8);
  auto colon = endpoint->rfind(':');
  if (colon == std::string::npos || !parseIPv4(endpoint->substr(0, colon))) return bad(8);
  auto port = decimal(endpoint->substr(colon + 1), 65535);
  if (!port || *port == 0) return bad(8);
  c.endpoint = *endpoint;
  if (lines[9] != "AllowedIPs = 0.0.0.0/0") return bad(9);
  if (lines[10] != "PersistentKeepalive = 25") return bad(10);
  return c;
}

}  // namespace simmac
