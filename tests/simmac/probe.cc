#include "probe.h"

#include <algorithm>

#include "routing.h"

namespace simmac {

namespace {

// The first word of an "inet6" line of ifconfig, without its scope.
std::optional<PfAddress> probeInet6(const std::string& line) {
  std::string word = line.substr(0, line.find(' '));
  return parsePfAddress(word.substr(0, word.find('%')));
}

bool probeLinkLocal(const PfAddress& a) { return a.family == 6 && a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80; }

// The address a packet out of iface carries as its source.
PfAddress probeSource(const Mac& mac, const std::string& iface, int family) {
  if (iface == "lo0") return *parsePfAddress(family == 4 ? "127.0.0.1" : "::1");
  PfAddress none = *parsePfAddress(family == 4 ? "0.0.0.0" : "::");
  const Interface* i = mac.findInterface(iface);
  if (!i) return none;
  if (family == 4) return i->inet.empty() ? none : parsePfAddress(i->inet.front().address).value_or(none);
  std::optional<PfAddress> linkLocal;
  for (const auto& line : i->inet6) {
    auto a = probeInet6(line);
    if (!a) continue;
    if (!probeLinkLocal(*a)) return *a;
    if (!linkLocal) linkLocal = a;
  }
  return linkLocal.value_or(none);
}

// Does iface hold a, as the source address of its packets?
bool probeOwns(const Mac& mac, const std::string& iface, const PfAddress& a) {
  if (iface == "lo0") return a == *parsePfAddress(a.family == 4 ? "127.0.0.1" : "::1");
  const Interface* i = mac.findInterface(iface);
  if (!i) return false;
  if (a.family == 4)
    return std::any_of(i->inet.begin(), i->inet.end(), [&](const InetAddress& x) { return parsePfAddress(x.address) == a; });
  return std::any_of(i->inet6.begin(), i->inet6.end(), [&](const std::string& line) { return probeInet6(line) == a; });
}

// The route a packet kept on iface takes: the most specific one through
// that interface, scoped ones included. nullptr when none covers addr.
const Route* probeScopedRoute(const Mac& mac, const std::string& iface, std::uint32_t addr) {
  const Route* best = nullptr;
  for (const auto& r : mac.routes) {
    if (r.interface != iface || !contains(r.dest, addr)) continue;
    if (!best || r.dest.len > best->dest.len || (r.dest.len == best->dest.len && r.host() && !best->host())) best = &r;
  }
  return best;
}

std::optional<PfAddress> probeDestination(const std::string& address) {
  return parsePfAddress(address.substr(0, address.find('%')));
}

// Does the network beyond iface drop an IPv4 packet to dst?
bool probeNetworkDrops(const Mac& mac, const std::string& iface, std::uint32_t dst, const std::string& proto, int port) {
  const Interface* i = mac.findInterface(iface);
  if (!i) return false;
  return std::any_of(i->networkDrops.begin(), i->networkDrops.end(), [&](const NetworkDrop& d) {
    return contains(d.destination, dst) && (d.proto.empty() || d.proto == proto) && (!d.port || d.port == port);
  });
}

}  // namespace

const Flow* findFlow(const Mac& mac, const ProbeRequest& request) {
  auto dst = probeDestination(request.address);
  for (auto it = mac.flows.rbegin(); it != mac.flows.rend(); ++it) {
    if (!dst || parsePfAddress(it->destination) != dst) continue;
    if (!request.proto.empty() && request.proto != it->proto) continue;
    if (request.port && request.port != it->port) continue;
    if (request.sourcePort && request.sourcePort != it->sourcePort) continue;
    return &*it;
  }
  return nullptr;
}

ProbeResult probe(const Mac& mac, const ProbeRequest& request) {
  ProbeResult result;
  std::string text = request.address, scope;
  if (auto pct = text.find('%'); pct != std::string::npos) {
    scope = text.substr(pct + 1);
    text.erase(pct);
  }
  auto dst = parsePfAddress(text);
  if (!dst || (!scope.empty() && dst->family != 6)) {
    result.error = "not an IPv4 or IPv6 address: " + request.address;
    return result;
  }
  result.family = dst->family;
  const Flow* flow = nullptr;
  if (request.open) {
    if (!request.interface.empty()) {
      result.error = "an open flow keeps its own interface";
      return result;
    }
    flow = findFlow(mac, request);
    if (!flow) {
      result.error = "no open flow to " + request.address;
      return result;
    }
  }
  std::string proto = flow ? flow->proto : request.proto;
  result.proto = proto.empty() || proto == "icmp" ? (dst->family == 4 ? "icmp" : "icmp6") : proto;
  if (result.proto != "tcp" && result.proto != "udp" && result.proto != "icmp" && result.proto != "icmp6") {
    result.error = "unknown protocol " + request.proto;
    return result;
  }
  if (request.port && result.proto != "tcp" && result.proto != "udp") {
    result.error = "a port needs tcp or udp";
    return result;
  }
  std::uint32_t v4 = 0;
  for (int i = 0; i < 4; ++i) v4 = v4 << 8 | dst->bytes[i];
  std::string forced = !request.interface.empty() ? request.interface : scope;
  if (flow) {
    // Kept on the interface that owns its source address, while it does.
    auto source = parsePfAddress(flow->source);
    if (source && probeOwns(mac, flow->interface, *source)) {
      result.interface = flow->interface;
      if (const Route* r = dst->family == 4 ? probeScopedRoute(mac, flow->interface, v4) : nullptr;
          r && !gatewayOnLink(mac, *r))
        result.staleGateway = r->gateway;
    }
  } else if (!forced.empty()) {
    if (!mac.findInterface(forced)) {
      result.error = "no interface " + forced;
      return result;
    }
    result.interface = forced;
  } else if (dst->family == 4) {
    if (v4 >> 24 == 127) result.interface = "lo0";
    else if (const Route* r = lookup(mac, v4)) {
      result.interface = r->interface;
      if (!gatewayOnLink(mac, *r)) result.staleGateway = r->gateway;
      if (!sourceHeld(mac, *r)) result.staleSource = r->source;
    }
  } else if (*dst == *parsePfAddress("::1")) {
    result.interface = "lo0";
  } else if (!probeLinkLocal(*dst) && mac.ipv6) {
    result.interface = mac.ipv6->interface;
  }
  result.sourcePort = flow ? flow->sourcePort : request.sourcePort;
  result.port = flow ? flow->port : request.port;
  if (!result.routed()) return result;
  PfAddress source = flow ? *parsePfAddress(flow->source) : probeSource(mac, result.interface, dst->family);
  result.packet = {true, result.interface, source, *dst, result.proto, result.sourcePort, result.port, flow ? "A" : "S"};
  result.verdict = evaluatePf(mac.pf, result.packet);
  result.droppedByNetwork = dst->family == 4 && probeNetworkDrops(mac, result.interface, v4, result.proto, result.port);
  return result;
}

OpenedFlow openFlow(Mac& mac, const ProbeRequest& request) {
  OpenedFlow opened;
  ProbeRequest first = request;
  first.open = false;
  if (first.proto.empty()) first.proto = "tcp";
  if (first.proto != "tcp" && first.proto != "udp") {
    opened.first.error = "a flow is tcp or udp";
    return opened;
  }
  if (!first.port) {
    opened.first.error = "a flow needs a port";
    return opened;
  }
  if (!first.sourcePort) {
    first.sourcePort = 49152;
    while (std::any_of(mac.flows.begin(), mac.flows.end(), [&](const Flow& f) { return f.sourcePort == first.sourcePort; }))
      ++first.sourcePort;
  }
  opened.first = probe(mac, first);
  if (!opened.first.error.empty() || !opened.first.delivered()) return opened;
  std::size_t states = mac.pf.states.size();
  opened.first.verdict = filterPacket(mac.pf, opened.first.packet);
  opened.stateMade = mac.pf.states.size() > states;
  const PfPacket& p = opened.first.packet;
  opened.flow = Flow{p.proto, p.interface, formatPfAddress(p.src), p.srcPort, formatPfAddress(p.dst), p.dstPort};
  mac.flows.push_back(*opened.flow);
  return opened;
}

nlohmann::json probeJson(const ProbeRequest& request, const ProbeResult& result) {
  nlohmann::json j = {{"address", request.address},
                      {"family", result.family == 4 ? "inet" : "inet6"},
                      {"proto", result.proto}};
  if (result.port) j["port"] = result.port;
  if (result.sourcePort) j["from_port"] = result.sourcePort;
  if (request.open) j["open"] = true;
  j["interface"] = result.routed() ? nlohmann::json(result.interface) : nlohmann::json(nullptr);
  if (result.routed()) {
    j["filter"] = result.verdict.pass ? "pass" : result.verdict.returned ? "block return" : "block drop";
    j["state"] = result.verdict.state;
    j["returned"] = result.returned();
  }
  if (!result.verdict.rule.empty()) {
    j["rule"] = result.verdict.rule;
    j["anchor"] = result.verdict.anchor;
  }
  if (!result.staleGateway.empty()) {
    j["gateway_unreachable"] = true;
    j["gateway"] = result.staleGateway;
  }
  if (!result.staleSource.empty()) {
    j["source_unavailable"] = true;
    j["source"] = result.staleSource;
  }
  if (result.droppedByNetwork) j["dropped_by_network"] = true;
  j["delivered"] = result.delivered();
  j["leaves"] = result.leaves();
  return j;
}

}  // namespace simmac
