#include "routing.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace simmac {

const Route* lookup(const Mac& mac, std::uint32_t addr) {
  const Route* best = nullptr;
  for (const auto& r : mac.routes) {
    if (r.hasFlag('I') || !contains(r.dest, addr)) continue;
    if (!best || r.dest.len > best->dest.len || (r.dest.len == best->dest.len && r.host() && !best->host())) best = &r;
  }
  return best;
}

bool gatewayOnLink(const Mac& mac, const Route& route) {
  auto gateway = route.hasFlag('G') ? parseIPv4(route.gateway) : std::nullopt;
  if (!gateway) return true;
  const Interface* iface = mac.findInterface(route.interface);
  if (!iface) return false;
  for (const auto& a : iface->inet) {
    if (parseIPv4(a.peer) == gateway) return true;
    auto local = parseIPv4(a.address);
    if (local && contains({*local & prefixMask(a.prefix), a.prefix}, *gateway)) return true;
  }
  return false;
}

bool sourceHeld(const Mac& mac, const Route& route) {
  if (route.source.empty()) return true;
  const Interface* iface = mac.findInterface(route.interface);
  return iface && std::any_of(iface->inet.begin(), iface->inet.end(),
                              [&](const InetAddress& a) { return a.address == route.source; });
}

const Route* exactRoute(const Mac& mac, const Prefix& dest, bool host) {
  for (const auto& r : mac.routes)
    if (!r.hasFlag('I') && r.host() == host && r.dest == dest) return &r;
  return nullptr;
}

namespace {

// The route a clone was made from: the most specific route other than a
// host route that covers its address.
const Route* cloneParent(const Mac& mac, const Route& clone) {
  const Route* best = nullptr;
  for (const auto& r : mac.routes) {
    if (&r == &clone || r.host() || r.hasFlag('I') || !contains(r.dest, clone.dest.addr)) continue;
    if (!best || r.dest.len > best->dest.len) best = &r;
  }
  return best;
}

}  // namespace

std::optional<std::string> addRoute(Mac& mac, const RouteRequest& req) {
  Prefix dest = req.host ? Prefix{req.dest.addr, 32} : req.dest;
  if (const Route* existing = exactRoute(mac, dest, req.host)) {
    // A clone is the kernel's own cache entry: an added route replaces it.
    if (!existing->hasFlag('W')) return kFileExists;
    mac.routes.erase(mac.routes.begin() + (existing - mac.routes.data()));
  }
  Route route;
  route.dest = dest;
  bool global = mac.majorVersion() >= 12;
  if (!req.interfaceName.empty()) {
    route.gateway = req.interfaceName;
    route.interface = req.interfaceName;
    route.flags = req.host ? "UHS" : "USc";
  } else {
    // The gateway must sit on a directly connected network: its own lookup
    // has to end on a route without a gateway.
    auto gw = parseIPv4(req.gateway);
    const Route* via = gw ? lookup(mac, *gw) : nullptr;
    if (!via || via->hasFlag('G')) return kUnreachable;
    route.gateway = req.gateway;
    route.interface = via->interface;
    route.flags = req.host ? "UGHS" : "UGSc";
  }
  if (global && !req.host) route.flags += 'g';
  // The kernel gives the route its interface's address now, once.
  if (const Interface* iface = mac.findInterface(route.interface); iface && !iface->inet.empty())
    route.source = iface->inet.front().address;
  if (!req.host) {
    // A more specific net route flushes the clones it now covers: they
    // were made from a less specific route and would send their traffic
    // the old way.
    std::vector<Route> kept;
    for (const Route& r : mac.routes) {
      const Route* parent = r.hasFlag('W') && contains(dest, r.dest.addr) ? cloneParent(mac, r) : nullptr;
      if (r.hasFlag('W') && contains(dest, r.dest.addr) && (!parent || parent->dest.len < dest.len)) continue;
      kept.push_back(r);
    }
    mac.routes = std::move(kept);
  }
  mac.routes.push_back(std::move(route));
  return std::nullopt;
}

std::optional<std::string> deleteRoute(Mac& mac, const RouteRequest& req) {
  Prefix dest = req.host ? Prefix{req.dest.addr, 32} : req.dest;
  const Route* found = exactRoute(mac, dest, req.host);
  if (!found) return kNotInTable;
  mac.routes.erase(mac.routes.begin() + (found - mac.routes.data()));
  return std::nullopt;
}

std::string flagWords(const std::string& letters) {
  // Kernel bit order of the RTF_* flags with their netstat letters.
  static const std::pair<char, const char*> bits[] = {
      {'U', "UP"},        {'G', "GATEWAY"},   {'H', "HOST"},     {'R', "REJECT"},    {'D', "DYNAMIC"},
      {'M', "MODIFIED"},  {'d', "DONE"},      {'C', "CLONING"},  {'X', "XRESOLVE"},  {'L', "LLINFO"},
      {'S', "STATIC"},    {'B', "BLACKHOLE"}, {'2', "PROTO2"},   {'1', "PROTO1"},    {'c', "PRCLONING"},
      {'W', "WASCLONED"}, {'3', "PROTO3"},    {'b', "BROADCAST"}, {'m', "MULTICAST"}, {'I', "IFSCOPE"},
      {'i', "IFREF"},     {'Y', "PROXY"},     {'r', "ROUTER"},   {'g', "GLOBAL"}};
  std::string words;
  for (const auto& [letter, word] : bits) {
    if (letters.find(letter) == std::string::npos && letter != 'd') continue;
    if (!words.empty()) words += ',';
    words += word;
  }
  return words;
}

void addInterfaceRoute(Mac& mac, const Interface& iface, const InetAddress& a) {
  auto local = parseIPv4(a.address);
  auto peer = parseIPv4(a.peer.empty() ? a.address : a.peer);
  if (!local || !peer) return;
  if (iface.flags & 0x10) {  // IFF_POINTOPOINT: a host route to the peer
    if (exactRoute(mac, {*peer, 32}, true)) return;
    mac.routes.push_back(makeRoute({*peer, 32}, a.address, iface.name, "UH"));
    return;
  }
  Prefix net{*local & prefixMask(a.prefix), a.prefix};
  if (exactRoute(mac, net, false)) return;
  mac.routes.push_back(makeRoute(net, "link#" + std::to_string(iface.index), iface.name, "UCS", "!"));
}

}  // namespace simmac
