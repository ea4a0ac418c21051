#include "network-config/interface_address.h"

#include "shared/constants.h"
#include "shared/ip.h"
#include "shared/strings.h"

namespace qv {

std::optional<std::string> firstInetAddress(std::string_view ifconfig) {
  for (const auto& line : split(ifconfig, "\n")) {
    const auto words = fields(line);
    if (words.size() < 2 || words[0] != "inet") continue;
    if (auto a = parseIPv4(words[1])) return formatIPv4(*a);
  }
  return std::nullopt;
}

Result<std::optional<std::string>> InterfaceAddress(const std::string& iface, const Runner& run) {
  auto out = run(kIfconfig, {iface});
  if (!out) return fail(out.error());
  return firstInetAddress(*out);
}

}  // namespace qv
