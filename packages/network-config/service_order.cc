#include "network-config/service_order.h"

#include "shared/strings.h"

namespace qv {

std::string serviceOf(std::string_view listing, const std::string& iface) {
  auto lines = split(listing, "\n");
  const std::string device = "Device: " + iface + ")";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].find(device) == std::string::npos) continue;
    std::string_view name = trimSpace(lines[i - 1]);
    if (name.starts_with("(*)")) continue;  // disabled
    auto at = name.find(") ");
    if (at == std::string_view::npos) return {};
    return std::string(name.substr(at + 2));
  }
  return {};
}

}  // namespace qv
