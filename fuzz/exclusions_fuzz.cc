// The exceptions file's decoder on any text.
//
// Holds: an accepted list has at most 32 entries, each its own canonical
// form, and reads back the same from the form the store writes.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "fuzz_check.h"
#include "macos-daemon/domain.h"
#include "macos-daemon/exclusions_store.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = decodeExclusions(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!list) return 0;
  FUZZ_CHECK(list->size() <= maxExclusions);
  for (const auto& d : *list) {
    auto n = normalizeDomain(d);
    FUZZ_CHECK(n && *n == d);
  }
  auto back = decodeExclusions(nlohmann::json{{"domains", *list}}.dump());
  FUZZ_CHECK(back && *back == *list);
  return 0;
}
