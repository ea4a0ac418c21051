// /usr/bin/sw_vers: the macOS version. macOS 11 and later call the system
// "macOS" and align with two tabs; 10.x says "Mac OS X" with one tab.

#include "tools.h"

namespace simmac {

Outcome swVersTool(Mac& mac, const Call& call) {
  bool modern = mac.majorVersion() >= 11;
  std::string name = modern ? "macOS" : "Mac OS X";
  const auto& args = call.args;
  if (args.empty()) {
    std::string tab = modern ? "\t\t" : "\t";
    return {0,
            "ProductName:" + tab + name + "\nProductVersion:" + tab + mac.productVersion + "\nBuildVersion:" + tab +
                mac.buildVersion + "\n",
            ""};
  }
  if (args.size() == 1 && args[0] == "-productName") return {0, name + "\n", ""};
  if (args.size() == 1 && args[0] == "-productVersion") return {0, mac.productVersion + "\n", ""};
  if (args.size() == 1 && args[0] == "-buildVersion") return {0, mac.buildVersion + "\n", ""};
  return {1, "", "Usage: sw_vers [-productName|-productVersion|-buildVersion]\n"};
}

}  // namespace simmac
