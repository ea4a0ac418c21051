#include "faults.h"

#include <regex>

namespace simmac {

std::optional<Fault> takeFault(Mac& mac, const std::string& tool, const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  for (auto it = mac.faults.begin(); it != mac.faults.end(); ++it) {
    if (it->tool != tool || it->count == 0) continue;
    if (!it->match.empty() && !std::regex_search(joined, std::regex(it->match))) continue;
    Fault taken = *it;
    if (it->count > 0 && --it->count == 0) mac.faults.erase(it);
    return taken;
  }
  return std::nullopt;
}

}  // namespace simmac
