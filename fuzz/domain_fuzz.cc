// Site-exception domain normalisation on any text.
//
// Holds: an accepted result is canonical (lower-case ASCII labels of the
// label pattern, at least two, at most 253 bytes) and normalises to itself;
// a refusal is one of the four messages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "macos-daemon/domain.h"
#include "shared/strings.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto r = normalizeDomain(input);
  if (!r) {
    const std::string& m = r.error().text();
    FUZZ_CHECK(m == "укажите домен или адрес сайта" || m == "нужен адрес http(s) сайта без учётных данных" ||
               m == "неверное доменное имя" || m == "нужен полный домен сайта");
    return 0;
  }
  FUZZ_CHECK(!r->empty() && r->size() <= 253);
  const auto labels = split(*r, ".");
  FUZZ_CHECK(labels.size() >= 2);
  for (const std::string& label : labels) FUZZ_CHECK(domainLabel(label));
  auto again = normalizeDomain(*r);
  FUZZ_CHECK(again && *again == *r);
  return 0;
}
