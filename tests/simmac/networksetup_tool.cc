// /usr/sbin/networksetup: the network services in order, and the manually
// set DNS servers of one service. Errors go to standard output, and an
// unknown service ends with exit status 4, as on macOS.

#include <arpa/inet.h>

#include "tools.h"

namespace simmac {

namespace {

constexpr int kParameters = 4;
const char kNotValid[] = "** Error: The parameters were not valid.\n";
const char kAsteriskNote[] = "An asterisk (*) denotes that a network service is disabled.\n";

Outcome unknownService(const std::string& name) {
  return {kParameters, name + " is not a recognized network service.\n" + kNotValid, ""};
}

bool isAddress(const std::string& text) {
  in_addr a4{};
  in6_addr a6{};
  return inet_pton(AF_INET, text.c_str(), &a4) == 1 || inet_pton(AF_INET6, text.c_str(), &a6) == 1;
}

Outcome listOrder(const Mac& mac) {
  std::string out = kAsteriskNote;
  int n = 0;
  for (const auto& s : mac.services) {
    if (n > 0) out += "\n";
    std::string number = s.enabled ? std::to_string(++n) : (++n, "*");
    out += "(" + number + ") " + s.name + "\n";
    out += "(Hardware Port: " + s.port + ", Device: " + s.device + ")\n";
  }
  return {0, out, ""};
}

Outcome listAll(const Mac& mac) {
  std::string out = kAsteriskNote;
  for (const auto& s : mac.services) out += (s.enabled ? "" : "*") + s.name + "\n";
  return {0, out, ""};
}

}  // namespace

Outcome networksetupTool(Mac& mac, const Call& call) {
  const auto& args = call.args;
  if (args.empty()) return {kParameters, kNotValid, ""};
  const std::string& cmd = args[0];
  if (cmd == "-listnetworkserviceorder" && args.size() == 1) return listOrder(mac);
  if (cmd == "-listallnetworkservices" && args.size() == 1) return listAll(mac);
  if (cmd == "-getdnsservers" && args.size() == 2) {
    const Service* s = mac.findService(args[1]);
    if (!s) return unknownService(args[1]);
    if (s->dns.empty()) return {0, "There aren't any DNS Servers set on " + s->name + ".\n", ""};
    std::string out;
    for (const auto& d : s->dns) out += d + "\n";
    return {0, out, ""};
  }
  if (cmd == "-setdnsservers" && args.size() >= 3) {
    Service* s = mac.findService(args[1]);
    if (!s) return unknownService(args[1]);
    std::vector<std::string> servers(args.begin() + 2, args.end());
    if (servers.size() == 1 && servers[0] == "Empty") servers.clear();
    for (const auto& d : servers)
      if (!isAddress(d)) return {kParameters, d + " is not a valid IP address.\n" + kNotValid, ""};
    if (call.uid != 0) return {14, "** Error: Command requires admin privileges.\n", ""};
    s->dns = servers;
    return {};
  }
  return {kParameters, kNotValid, ""};
}

}  // namespace simmac
