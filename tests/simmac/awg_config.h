// The one configuration text the stand-in awg accepts from "setconf":
//
//   [Interface]
//   PrivateKey = <base64 of 32 bytes>
//   H1 = <n>  H2 = <n>  H3 = <n>  H4 = <n>     (one a line, 0..4294967295)
//   [Peer]
//   PublicKey = <base64 of 32 bytes>
//   Endpoint = <a.b.c.d>:<port>
//   AllowedIPs = 0.0.0.0/0
//   PersistentKeepalive = 25
//
// exactly these 11 lines, each ending in "\n", nothing else.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace simmac {

struct AwgConfig {
  std::string privateKey;
  std::vector<unsigned long> h;
  std::string publicKey;
  std::string endpoint;
};

// The parsed text, or nothing with why set to the first line that is wrong.
std::optional<AwgConfig> parseAwgConfig(const std::string& text, std::string& why);

// Standard base64 with padding of exactly 32 bytes (44 characters).
bool isKey(const std::string& text);

// A made-up public key for a private key: 44 characters of base64 derived
// from it. Not real curve arithmetic; only stable and key-shaped.
std::string fakePublicKey(const std::string& privateKey);

}  // namespace simmac
