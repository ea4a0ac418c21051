// The tunnel profile: a small WireGuard-style text file with a fixed set of
// keys. Holds the private key: nothing prints, logs or returns it; only
// AWGConfig writes it, into a file readable by root alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/error.h"

namespace qv {

struct Profile {
  std::string PrivateKey;
  std::string Address;        // a.b.c.d/32
  std::string DNS;            // one IPv4 address inside the tunnel
  std::string ServerAddress;  // server's tunnel address, same /24
  std::string ServerPublicKey;
  std::string Endpoint;  // IPv4:port exactly as written
  std::string HeaderProtectionKey;
  std::int64_t MTU = 0;
  std::int64_t S1 = 0, S2 = 0, S3 = 0, S4 = 0;
  std::uint32_t H1 = 0, H2 = 0, H3 = 0, H4 = 0;

  // The configuration text handed to the engine's tool ("setconf").
  std::string AWGConfig() const;
};

// Parses and checks a profile file into out. On error out holds whatever was
// read up to the failure and must not be used for a connection.
Result<void> ParseProfile(const std::string& path, Profile& out);
// The same checks on a profile's text, without the file's own (size aside).
Result<void> ParseProfileText(std::string_view data, Profile& out);

// Fails with "ожидается ключ base64 из 32 байт" unless s is standard padded
// base64 of exactly 32 bytes.
Result<void> readKey(std::string_view s);

}  // namespace qv
