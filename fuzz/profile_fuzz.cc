// The profile parser on any text.
//
// Holds: no error message quotes the value of a PrivateKey line (the
// secret); an accepted profile has valid keys and an MTU in range, and its
// engine configuration is the fixed 11 lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "shared/profile.h"
#include "shared/strings.h"

using namespace qv;

namespace {

// The private keys of the input (PrivateKey values that are keys): no
// message may show them, wherever else they were pasted.
std::vector<std::string> secrets(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& raw : split(text, "\n")) {
    std::string_view line = trimSpace(raw);
    if (!line.starts_with("PrivateKey")) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = trimSpace(line.substr(eq + 1));
    if (readKey(value)) out.emplace_back(value);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Profile p;
  auto r = ParseProfileText(text, p);
  if (!r) {
    for (const std::string& key : secrets(text)) FUZZ_CHECK(r.error().text().find(key) == std::string::npos);
    return 0;
  }
  FUZZ_CHECK(readKey(p.PrivateKey).has_value());
  FUZZ_CHECK(readKey(p.ServerPublicKey).has_value());
  FUZZ_CHECK(p.MTU >= 1280 && p.MTU <= 1420);
  FUZZ_CHECK(split(p.AWGConfig(), "\n").size() == 12);  // 11 lines and the final line end
  return 0;
}
