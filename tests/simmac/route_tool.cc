// /sbin/route: get, add and delete of single IPv4 routes. Like the real tool
// it exits 0 when the kernel refuses an add or a delete and tells the
// refusal only in its output; non-zero statuses are usage errors (64), bad
// addresses (68) and callers that are not root (77). `route monitor` runs
// until it is killed and is a program of its own (route_monitor.h).

#include <arpa/inet.h>

#include <cstdio>

#include "routing.h"
#include "tools.h"

namespace simmac {

namespace {

constexpr int kExitUsage = 64;
constexpr int kNoHost = 68;
constexpr int kNoPerm = 77;

const char kUsageText[] = "usage: route [-dnqtv] command [[modifiers] args]\n";

Outcome usage(const std::string& why = "") {
  Outcome o{kExitUsage, "", ""};
  if (!why.empty()) o.err = "route: " + why + "\n";
  o.err += kUsageText;
  return o;
}

Outcome badAddress(const std::string& text) { return {kNoHost, "", "route: bad address: " + text + "\n"}; }

std::string metricsLines(int mtu) {
  char line[200];
  std::snprintf(line, sizeof line, "%8d  %8d  %8d  %8d  %8d  %8d  %8d  %8d \n", 0, 0, 0, 0, 0, 0, mtu, 0);
  return std::string(" recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n") + line;
}

std::string addrName(std::uint32_t addr) { return addr == 0 ? "default" : formatIPv4(addr); }

Outcome getIPv6(const Mac& mac, const std::string& dest) {
  in6_addr a6{};
  if (dest != "default" && inet_pton(AF_INET6, dest.c_str(), &a6) != 1) return badAddress(dest);
  if (!mac.ipv6) return {0, "", "route: writing to routing socket: not in table\n"};
  int mtu = 1500;
  if (const Interface* i = mac.findInterface(mac.ipv6->interface)) mtu = i->mtu;
  std::string out = "   route to: " + dest + "\n" + "destination: default\n" + "       mask: default\n" +
                    "    gateway: " + mac.ipv6->gateway + "\n" + "  interface: " + mac.ipv6->interface + "\n" +
                    "      flags: <" + flagWords("UGScg") + ">\n" + metricsLines(mtu);
  return {0, out, ""};
}

Outcome getIPv4(const Mac& mac, const std::string& dest) {
  const Route* route = nullptr;
  std::uint32_t target = 0;
  if (dest == "default") {
    route = exactRoute(mac, {0, 0}, false);
  } else if (auto addr = parseIPv4(dest)) {
    target = *addr;
    route = lookup(mac, target);
  } else if (auto net = parseCIDR(dest)) {
    target = net->addr;
    route = lookup(mac, target);
  } else {
    return badAddress(dest);
  }
  if (!route) return {0, "", "route: writing to routing socket: not in table\n"};
  std::string out = "   route to: " + addrName(target) + "\n";
  out += "destination: " + addrName(route->dest.addr) + "\n";
  if (!route->host()) out += "       mask: " + addrName(prefixMask(route->dest.len)) + "\n";
  if (route->hasFlag('G')) out += "    gateway: " + route->gateway + "\n";
  out += "  interface: " + route->interface + "\n";
  out += "      flags: <" + flagWords(route->flags) + ">\n";
  const Interface* iface = mac.findInterface(route->interface);
  out += metricsLines(iface ? iface->mtu : 1500);
  return {0, out, ""};
}

struct Parsed {
  bool inet6 = false;
  bool host = false;
  bool net = false;
  bool viaInterface = false;
  std::vector<std::string> positional;
  std::string netmask;
};

// Parses the modifiers and arguments that follow the command word.
std::optional<Parsed> parseModifiers(const std::vector<std::string>& args, std::size_t from, std::string& bad) {
  Parsed p;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-inet") p.inet6 = false;
    else if (a == "-inet6") p.inet6 = true;
    else if (a == "-host") p.host = true;
    else if (a == "-net") p.net = true;
    else if (a == "-interface") p.viaInterface = true;
    else if (a == "-static") continue;
    else if (a == "-netmask" && i + 1 < args.size()) p.netmask = args[++i];
    else if (!a.empty() && a[0] == '-') {
      bad = a;
      return std::nullopt;
    } else p.positional.push_back(a);
  }
  return p;
}

Outcome change(Mac& mac, const Call& call, const std::string& cmd, const Parsed& p) {
  if (call.uid != 0) return {kNoPerm, "", "route: must be root to alter routing table\n"};
  if (p.positional.empty() || p.positional.size() > 2 || (cmd == "add" && p.positional.size() < 2)) return usage();
  const std::string& destText = p.positional[0];
  std::string gateway = p.positional.size() > 1 ? p.positional[1] : "";
  RouteRequest req;
  bool host = p.host;
  if (p.inet6) {
    // IPv6 routes are not modelled beyond the outside default route.
    std::string reason = cmd == "add" ? kUnreachable : kNotInTable;
    std::string line = cmd + (host ? " host " : " net ") + destText + (gateway.empty() ? "" : ": gateway " + gateway);
    return {0, line + ": " + reason + "\n", "route: writing to routing socket: " + reason + "\n"};
  }
  if (destText == "default") {
    req.dest = {0, 0};
    host = false;
  } else if (auto cidr = parseCIDR(destText)) {
    req.dest = {cidr->addr & prefixMask(cidr->len), cidr->len};
    host = false;
  } else if (auto addr = parseIPv4(destText)) {
    if (p.net || !p.netmask.empty()) {
      auto guess = parseDestination(destText);
      int len = guess ? guess->len : 32;
      if (!p.netmask.empty()) {
        auto mask = parseIPv4(p.netmask);
        auto maskLen = mask ? maskLength(*mask) : std::nullopt;
        if (!maskLen) return badAddress(p.netmask);
        len = *maskLen;
      }
      req.dest = {*addr & prefixMask(len), len};
      host = false;
    } else {
      req.dest = {*addr, 32};
      host = true;
    }
  } else {
    return badAddress(destText);
  }
  req.host = host;
  if (!gateway.empty()) {
    if (p.viaInterface) {
      if (!mac.findInterface(gateway)) return badAddress(gateway);
      req.interfaceName = gateway;
    } else {
      if (!parseIPv4(gateway)) return badAddress(gateway);
      req.gateway = gateway;
    }
  }
  auto refused = cmd == "add" ? addRoute(mac, req) : deleteRoute(mac, req);
  std::string line = cmd + (host ? " host " : " net ") + destText;
  if (!gateway.empty()) line += ": gateway " + gateway;
  if (!refused) return {0, line + "\n", ""};
  return {0, line + ": " + *refused + "\n", "route: writing to routing socket: " + *refused + "\n"};
}

}  // namespace

Outcome routeTool(Mac& mac, const Call& call) {
  const auto& args = call.args;
  std::size_t i = 0;
  for (; i < args.size() && !args[i].empty() && args[i][0] == '-'; ++i) {
    for (char c : args[i].substr(1))
      if (std::string("dnqtv").find(c) == std::string::npos) return usage();
  }
  if (i == args.size()) return usage();
  const std::string& cmd = args[i];
  std::string bad;
  auto parsed = parseModifiers(args, i + 1, bad);
  if (!parsed) return usage("botched keyword: " + bad);
  if (cmd == "get") {
    if (parsed->positional.size() != 1) return usage();
    return parsed->inet6 ? getIPv6(mac, parsed->positional[0]) : getIPv4(mac, parsed->positional[0]);
  }
  if (cmd == "add" || cmd == "delete") return change(mac, call, cmd, *parsed);
  return usage("botched keyword: " + cmd);
}

}  // namespace simmac
