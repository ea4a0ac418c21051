// The state journal's decoder on any text.
//
// Holds: what decodes survives its own encoding unchanged (decode after
// encode is the identity), and the encoding is stable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "macos-daemon/journal.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto st = decodeState(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!st) return 0;
  auto text = encodeState(*st);
  FUZZ_CHECK(text.has_value());
  auto back = decodeState(*text);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == *st);
  auto again = encodeState(*back);
  FUZZ_CHECK(again && *again == *text);
  return 0;
}
