#include "mac_json.h"

#include "pf_rules.h"

#include <regex>
#include <set>
#include <stdexcept>

namespace simmac {

using nlohmann::json;

namespace {

// Reads the members of one JSON object and refuses any it did not ask for.
class Reader {
 public:
  Reader(const json& j, std::string where) : j_(j), where_(std::move(where)) {
    if (!j.is_object()) throw std::runtime_error(where_ + ": expected an object");
  }
  ~Reader() noexcept(false) {
    if (std::uncaught_exceptions()) return;
    for (auto it = j_.begin(); it != j_.end(); ++it)
      if (!seen_.contains(it.key())) throw std::runtime_error(where_ + ": unknown key \"" + it.key() + "\"");
  }
  template <class T>
  void get(const char* key, T& out) {
    seen_.insert(key);
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return;
    try {
      out = it->get<T>();
    } catch (const json::exception& e) {
      throw std::runtime_error(where_ + "." + key + ": " + e.what());
    }
  }
  const json* child(const char* key) {
    seen_.insert(key);
    auto it = j_.find(key);
    return it == j_.end() || it->is_null() ? nullptr : &*it;
  }
  const std::string& where() const { return where_; }

 private:
  const json& j_;
  std::string where_;
  std::set<std::string> seen_;
};

std::string hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

json inetJson(const InetAddress& a) {
  json j = {{"address", a.address}, {"prefix", a.prefix}};
  if (!a.peer.empty()) j["peer"] = a.peer;
  if (!a.broadcast.empty()) j["broadcast"] = a.broadcast;
  return j;
}

// A drop's destination as scenarios write it: a host as its address, a
// network as a.b.c.d/len.
std::string dropDestination(const Prefix& p) {
  return p.len == 32 ? formatIPv4(p.addr) : formatIPv4(p.addr) + "/" + std::to_string(p.len);
}

json interfaceJson(const Interface& i) {
  json j = {{"name", i.name}, {"index", i.index}, {"flags", hex(i.flags)}, {"mtu", i.mtu}};
  if (!i.options.empty()) j["options"] = i.options;
  if (!i.ether.empty()) j["ether"] = i.ether;
  j["inet"] = json::array();
  for (const auto& a : i.inet) j["inet"].push_back(inetJson(a));
  if (!i.inet6.empty()) j["inet6"] = i.inet6;
  if (!i.nd6.empty()) j["nd6"] = i.nd6;
  if (!i.media.empty()) j["media"] = i.media;
  if (!i.status.empty()) j["status"] = i.status;
  if (!i.networkDrops.empty()) {
    j["network_drops"] = json::array();
    for (const auto& d : i.networkDrops) {
      json drop = {{"destination", dropDestination(d.destination)}};
      if (!d.proto.empty()) drop["proto"] = d.proto;
      if (d.port) drop["port"] = d.port;
      j["network_drops"].push_back(drop);
    }
  }
  return j;
}

std::string destinationText(const Route& r) {
  if (r.host()) return formatIPv4(r.dest.addr);
  if (r.dest.len == 0 && r.dest.addr == 0) return "default";
  return formatIPv4(r.dest.addr) + "/" + std::to_string(r.dest.len);
}

json routeJson(const Route& r) {
  json j = {{"destination", destinationText(r)}, {"gateway", r.gateway}, {"flags", r.flags}, {"interface", r.interface}};
  if (!r.expire.empty()) j["expire"] = r.expire;
  if (r.refs) j["refs"] = r.refs;
  if (r.use) j["use"] = r.use;
  if (!r.source.empty()) j["source"] = r.source;
  return j;
}

json engineJson(const Engine& e) {
  json j = {{"pid", e.pid},
            {"start_time", e.startTime},
            {"interface", e.interface},
            {"socket", e.socket},
            {"listen_port", e.listenPort},
            {"configured", e.configured},
            {"configured_at_ms", e.configuredAtMs},
            {"evaluated_at_ms", e.evaluatedAtMs}};
  if (!e.privateKey.empty()) j["private_key"] = e.privateKey;
  if (!e.h.empty()) j["h"] = e.h;
  if (!e.configPath.empty()) j["config_path"] = e.configPath;
  if (!e.configMode.empty()) j["config_mode"] = e.configMode;
  if (e.peer) {
    const auto& p = *e.peer;
    j["peer"] = {{"public_key", p.publicKey}, {"endpoint", p.endpoint},   {"allowed_ips", p.allowedIPs},
                 {"keepalive", p.keepalive},  {"last_handshake", p.lastHandshake}, {"rx", p.rx},
                 {"tx", p.tx},                {"frozen", p.frozen}};
    j["peer"]["lost_at_ms"] = p.lostAtMs ? json(p.lostAtMs) : json(nullptr);
  }
  return j;
}

json faultJson(const Fault& f) {
  json j = {{"tool", f.tool}, {"count", f.count}, {"status", f.status}};
  if (!f.match.empty()) j["match"] = f.match;
  if (!f.out.empty()) j["stdout"] = f.out;
  if (!f.err.empty()) j["stderr"] = f.err;
  if (f.hang) j["hang"] = true;
  if (f.hangSeconds) j["hang_seconds"] = f.hangSeconds;
  if (f.passThrough) j["pass_through"] = true;
  return j;
}

json rulesetJson(const PfRuleset& r) { return {{"rules", r.rules}, {"tables", r.tables}}; }

json pfJson(const PacketFilter& pf) {
  json j = {{"enabled", pf.enabled}};
  if (pf.enabled) j["enabled_at_ms"] = pf.enabledAtMs;
  if (pf.plainEnable) j["plain_enable"] = true;
  j["references"] = json::array();
  for (const auto& r : pf.references)
    j["references"].push_back({{"token", r.token}, {"pid", r.pid}, {"name", r.name}, {"time_ms", r.timeMs}});
  j["main"] = rulesetJson(pf.main);
  if (!pf.skip.empty()) j["skip"] = pf.skip;
  j["anchors"] = json::object();
  for (const auto& [path, r] : pf.anchors) j["anchors"][path] = rulesetJson(r);
  if (!pf.states.empty()) {
    j["states"] = json::array();
    for (const auto& st : pf.states)
      j["states"].push_back({{"proto", st.proto},
                             {"source", st.source},
                             {"source_port", st.sourcePort},
                             {"destination", st.destination},
                             {"port", st.port},
                             {"interface", st.interface},
                             {"rule", st.rule},
                             {"anchor", st.anchor}});
  }
  return j;
}

json flowJson(const Flow& f) {
  return {{"proto", f.proto},           {"interface", f.interface}, {"source", f.source},
          {"source_port", f.sourcePort}, {"destination", f.destination}, {"port", f.port}};
}

// The address and ports of a state or a flow, as pf prints them.
void checkEnds(const std::string& where, std::string& source, int sourcePort, std::string& destination, int port) {
  for (std::string* a : {&source, &destination}) {
    auto parsed = parsePfAddress(*a);
    if (!parsed) throw std::runtime_error(where + ": bad address \"" + *a + "\"");
    *a = formatPfAddress(*parsed);
  }
  if (parsePfAddress(source)->family != parsePfAddress(destination)->family)
    throw std::runtime_error(where + ": source and destination of different families");
  for (int p : {sourcePort, port})
    if (p < 0 || p > 65535) throw std::runtime_error(where + ": bad port " + std::to_string(p));
}

Flow flowFrom(const json& j, const std::string& where) {
  Flow f;
  {
    Reader r(j, where);
    r.get("proto", f.proto);
    r.get("interface", f.interface);
    r.get("source", f.source);
    r.get("source_port", f.sourcePort);
    r.get("destination", f.destination);
    r.get("port", f.port);
  }
  if (f.proto != "tcp" && f.proto != "udp") throw std::runtime_error(where + ".proto: tcp or udp, not \"" + f.proto + "\"");
  checkEnds(where, f.source, f.sourcePort, f.destination, f.port);
  return f;
}

// A ruleset as the state keeps it: each rule must read back as itself, so
// a hand-edited state cannot hold a rule pfctl would not have loaded.
PfRuleset rulesetFrom(const json& j, const std::string& where, bool main) {
  PfRuleset set;
  {
    // The reader checks for unknown keys as it goes out of scope: before
    // the value is returned, so that a refusal loses nothing half-built.
    Reader r(j, where);
    r.get("rules", set.rules);
    r.get("tables", set.tables);
  }
  std::string text;
  for (const auto& rule : set.rules) text += rule + "\n";
  PfParsed parsed = parsePfRules(text, main);
  if (!parsed.error.empty())
    throw std::runtime_error(where + ".rules[" + std::to_string(parsed.errorLine - 1) + "]: " + parsed.error);
  for (std::size_t i = 0; i < set.rules.size(); ++i)
    if (i >= parsed.rules.size() || formatPfRule(parsed.rules[i]) != set.rules[i])
      throw std::runtime_error(where + ".rules[" + std::to_string(i) + "]: not in pf's printed form: \"" + set.rules[i] + "\"");
  for (auto& [name, entries] : set.tables)
    for (auto& e : entries) {
      auto net = parsePfNet(e);
      if (!net) throw std::runtime_error(where + ".tables." + name + ": bad address \"" + e + "\"");
      e = formatPfNet(*net);
    }
  return set;
}

PacketFilter pfFrom(const json& j) {
  PacketFilter pf;
  {
    Reader r(j, "pf");
    r.get("enabled", pf.enabled);
    r.get("enabled_at_ms", pf.enabledAtMs);
    r.get("plain_enable", pf.plainEnable);
    if (const json* list = r.child("references")) {
      int n = 0;
      for (const auto& ref : *list) {
        PfReference x;
        {
          Reader rr(ref, "pf.references[" + std::to_string(n++) + "]");
          rr.get("token", x.token);
          rr.get("pid", x.pid);
          rr.get("name", x.name);
          rr.get("time_ms", x.timeMs);
        }
        pf.references.push_back(x);
      }
    }
    if (const json* m = r.child("main")) pf.main = rulesetFrom(*m, "pf.main", true);
    r.get("skip", pf.skip);
    if (const json* anchors = r.child("anchors")) {
      if (!anchors->is_object()) throw std::runtime_error("pf.anchors: expected an object");
      for (auto it = anchors->begin(); it != anchors->end(); ++it) {
        if (it.key().empty()) throw std::runtime_error("pf.anchors: an anchor needs a name");
        PfRuleset set = rulesetFrom(it.value(), "pf.anchors." + it.key(), false);
        if (!set.empty()) pf.anchors[it.key()] = set;
      }
    }
    if (const json* list = r.child("states")) {
      int n = 0;
      for (const auto& st : *list) {
        std::string where = "pf.states[" + std::to_string(n++) + "]";
        PfState x;
        {
          Reader sr(st, where);
          sr.get("proto", x.proto);
          sr.get("source", x.source);
          sr.get("source_port", x.sourcePort);
          sr.get("destination", x.destination);
          sr.get("port", x.port);
          sr.get("interface", x.interface);
          sr.get("rule", x.rule);
          sr.get("anchor", x.anchor);
        }
        if (x.proto != "tcp" && x.proto != "udp" && x.proto != "icmp" && x.proto != "icmp6")
          throw std::runtime_error(where + ".proto: unknown protocol \"" + x.proto + "\"");
        checkEnds(where, x.source, x.sourcePort, x.destination, x.port);
        pf.states.push_back(x);
      }
    }
  }
  // Enabled with no reference: something enabled it with -e.
  if (pf.enabled && pf.references.empty()) pf.plainEnable = true;
  if (!pf.enabled && (pf.plainEnable || !pf.references.empty()))
    throw std::runtime_error("pf: references held while pf is disabled");
  return pf;
}

InetAddress inetFrom(const json& j, const std::string& where) {
  Reader r(j, where);
  InetAddress a;
  r.get("address", a.address);
  r.get("prefix", a.prefix);
  r.get("peer", a.peer);
  r.get("broadcast", a.broadcast);
  if (!parseIPv4(a.address) || a.prefix < 0 || a.prefix > 32) throw std::runtime_error(where + ": bad address");
  return a;
}

NetworkDrop dropFrom(const json& j, const std::string& where) {
  Reader r(j, where);
  NetworkDrop d;
  std::string destination;
  r.get("destination", destination);
  r.get("proto", d.proto);
  r.get("port", d.port);
  auto cidr = parseCIDR(destination);
  auto host = parseIPv4(destination);
  if (!cidr && !host) throw std::runtime_error(where + ".destination: an address or a.b.c.d/len, not \"" + destination + "\"");
  d.destination = cidr ? Prefix{cidr->addr & prefixMask(cidr->len), cidr->len} : Prefix{*host, 32};
  if (!d.proto.empty() && d.proto != "tcp" && d.proto != "udp" && d.proto != "icmp")
    throw std::runtime_error(where + ".proto: tcp, udp or icmp, not \"" + d.proto + "\"");
  if (d.port < 0 || d.port > 65535 || (d.port && d.proto != "tcp" && d.proto != "udp"))
    throw std::runtime_error(where + ".port: a port 1-65535, with proto tcp or udp");
  return d;
}

Interface interfaceFrom(const json& j, const std::string& where) {
  Reader r(j, where);
  Interface i;
  std::string flags;
  r.get("name", i.name);
  r.get("index", i.index);
  r.get("flags", flags);
  r.get("mtu", i.mtu);
  r.get("options", i.options);
  r.get("ether", i.ether);
  r.get("inet6", i.inet6);
  r.get("nd6", i.nd6);
  r.get("media", i.media);
  r.get("status", i.status);
  if (i.name.empty()) throw std::runtime_error(where + ": interface without a name");
  if (!flags.empty()) i.flags = static_cast<unsigned>(std::stoul(flags, nullptr, 16));
  else if (i.isTunnel()) i.flags = 0x8051;
  if (const json* inet = r.child("inet")) {
    int n = 0;
    for (const auto& a : *inet) i.inet.push_back(inetFrom(a, where + ".inet[" + std::to_string(n++) + "]"));
  }
  if (const json* drops = r.child("network_drops")) {
    int n = 0;
    for (const auto& d : *drops) i.networkDrops.push_back(dropFrom(d, where + ".network_drops[" + std::to_string(n++) + "]"));
  }
  return i;
}

Route routeFrom(const json& j, const std::string& where) {
  Reader r(j, where);
  Route route;
  std::string dest;
  r.get("destination", dest);
  r.get("gateway", route.gateway);
  r.get("interface", route.interface);
  r.get("flags", route.flags);
  r.get("expire", route.expire);
  r.get("refs", route.refs);
  r.get("use", route.use);
  r.get("source", route.source);
  if (!route.source.empty() && !parseIPv4(route.source))
    throw std::runtime_error(where + ".source: an IPv4 address, not \"" + route.source + "\"");
  if (route.host()) {
    auto addr = parseIPv4(dest);
    if (!addr) throw std::runtime_error(where + ": host route needs a full address, got \"" + dest + "\"");
    route.dest = {*addr, 32};
  } else {
    auto p = parseDestination(dest);
    if (!p) throw std::runtime_error(where + ": bad destination \"" + dest + "\"");
    route.dest = *p;
  }
  if (route.interface.empty() || route.flags.empty() || route.flags[0] != 'U')
    throw std::runtime_error(where + ": a route needs an interface and flags starting with U");
  return route;
}

Engine engineFrom(const json& j, const std::string& where) {
  Reader r(j, where);
  Engine e;
  r.get("pid", e.pid);
  r.get("start_time", e.startTime);
  r.get("interface", e.interface);
  r.get("socket", e.socket);
  r.get("listen_port", e.listenPort);
  r.get("configured", e.configured);
  r.get("configured_at_ms", e.configuredAtMs);
  r.get("evaluated_at_ms", e.evaluatedAtMs);
  r.get("private_key", e.privateKey);
  r.get("h", e.h);
  r.get("config_path", e.configPath);
  r.get("config_mode", e.configMode);
  if (const json* p = r.child("peer")) {
    Reader pr(*p, where + ".peer");
    Peer peer;
    pr.get("public_key", peer.publicKey);
    pr.get("endpoint", peer.endpoint);
    pr.get("allowed_ips", peer.allowedIPs);
    pr.get("keepalive", peer.keepalive);
    pr.get("last_handshake", peer.lastHandshake);
    pr.get("rx", peer.rx);
    pr.get("tx", peer.tx);
    pr.get("frozen", peer.frozen);
    pr.get("lost_at_ms", peer.lostAtMs);
    e.peer = peer;
  }
  return e;
}

Fault faultFrom(const json& j, const std::string& where) {
  Reader r(j, where);
  Fault f;
  r.get("tool", f.tool);
  r.get("match", f.match);
  r.get("count", f.count);
  r.get("status", f.status);
  r.get("stdout", f.out);
  r.get("stderr", f.err);
  r.get("hang", f.hang);
  r.get("hang_seconds", f.hangSeconds);
  r.get("pass_through", f.passThrough);
  if (f.tool.empty()) throw std::runtime_error(where + ": a fault needs a tool");
  try {
    std::regex check(f.match);
  } catch (const std::regex_error&) {
    throw std::runtime_error(where + ": bad match pattern \"" + f.match + "\"");
  }
  return f;
}

json cableJson(const CablePlug& c) {
  json j = {{"service", c.service}, {"interface", c.interface}};
  j["interface_before"] = c.interfaceBefore ? interfaceJson(*c.interfaceBefore) : json(nullptr);
  j["routes_before"] = json::array();
  for (const auto& r : c.routesBefore) j["routes_before"].push_back(routeJson(r));
  j["position"] = c.position;
  j["enabled_before"] = c.enabledBefore;
  j["dhcp_dns_before"] = c.dhcpDnsBefore;
  j["scoped_defaults"] = json::array();
  for (const auto& d : c.scopedDefaults) j["scoped_defaults"].push_back({{"interface", d.interface}, {"gateway", d.gateway}});
  j["public_ipv4_before"] = c.publicIPv4Before;
  return j;
}

CablePlug cableFrom(const json& j) {
  Reader r(j, "cable_plug");
  CablePlug c;
  r.get("service", c.service);
  r.get("interface", c.interface);
  if (const json* i = r.child("interface_before")) c.interfaceBefore = interfaceFrom(*i, "cable_plug.interface_before");
  if (const json* list = r.child("routes_before")) {
    int n = 0;
    for (const auto& route : *list)
      c.routesBefore.push_back(routeFrom(route, "cable_plug.routes_before[" + std::to_string(n++) + "]"));
  }
  r.get("position", c.position);
  r.get("enabled_before", c.enabledBefore);
  r.get("dhcp_dns_before", c.dhcpDnsBefore);
  if (const json* list = r.child("scoped_defaults")) {
    int n = 0;
    for (const auto& d : *list) {
      Reader dr(d, "cable_plug.scoped_defaults[" + std::to_string(n++) + "]");
      ScopedDefault sd;
      dr.get("interface", sd.interface);
      dr.get("gateway", sd.gateway);
      c.scopedDefaults.push_back(sd);
    }
  }
  r.get("public_ipv4_before", c.publicIPv4Before);
  if (c.service.empty() || c.interface.empty()) throw std::runtime_error("cable_plug: needs a service and an interface");
  return c;
}

}  // namespace

json toJson(const Mac& mac) {
  json j;
  j["description"] = mac.description;
  j["macos"] = {{"version", mac.productVersion}, {"build", mac.buildVersion}};
  j["interfaces"] = json::array();
  for (const auto& i : mac.interfaces) j["interfaces"].push_back(interfaceJson(i));
  j["routes"] = json::array();
  for (const auto& r : mac.routes) j["routes"].push_back(routeJson(r));
  j["ipv6_default"] = mac.ipv6 ? json{{"gateway", mac.ipv6->gateway}, {"interface", mac.ipv6->interface}} : json(nullptr);
  j["services"] = json::array();
  for (const auto& s : mac.services) {
    json service = {{"name", s.name}, {"port", s.port}, {"device", s.device}, {"enabled", s.enabled}, {"dns", s.dns}};
    if (!s.dhcpDns.empty()) service["dhcp_dns"] = s.dhcpDns;
    j["services"].push_back(service);
  }
  j["public_ipv4"] = mac.publicIPv4;
  j["echo_ipv4"] = mac.echoIPv4;
  j["server"] = {{"address", mac.server.address},
                 {"answers", mac.server.answers},
                 {"handshake_delay_ms", mac.server.handshakeDelayMs},
                 {"stale_age_s", mac.server.staleAgeSeconds},
                 {"public_ipv4", mac.server.publicIPv4}};
  j["engine"] = {{"names_interface", mac.engine.namesInterface},
                 {"name_delay_ms", mac.engine.nameDelayMs},
                 {"name_suffix", mac.engine.nameSuffix}};
  j["awg"] = {{"refuses", mac.awgRefuses}};
  j["engines"] = json::array();
  for (const auto& e : mac.engines) j["engines"].push_back(engineJson(e));
  j["faults"] = json::array();
  for (const auto& f : mac.faults) j["faults"].push_back(faultJson(f));
  j["pf"] = pfJson(mac.pf);
  j["crash_after"] = mac.crashAfter;
  j["cable_plug"] = mac.cable ? cableJson(*mac.cable) : json(nullptr);
  if (!mac.flows.empty()) {
    j["flows"] = json::array();
    for (const auto& f : mac.flows) j["flows"].push_back(flowJson(f));
  }
  return j;
}

Mac macFromJson(const json& j) {
  Mac mac;
  Reader r(j, "state");
  r.get("description", mac.description);
  if (const json* m = r.child("macos")) {
    Reader mr(*m, "macos");
    mr.get("version", mac.productVersion);
    mr.get("build", mac.buildVersion);
  }
  if (const json* list = r.child("interfaces")) {
    int n = 0;
    for (const auto& i : *list) mac.interfaces.push_back(interfaceFrom(i, "interfaces[" + std::to_string(n++) + "]"));
  }
  // Interfaces without an index get the next free one, in file order.
  for (auto& i : mac.interfaces)
    if (i.index == 0) i.index = mac.nextIndex();
  if (const json* list = r.child("routes")) {
    int n = 0;
    for (const auto& route : *list) mac.routes.push_back(routeFrom(route, "routes[" + std::to_string(n++) + "]"));
  }
  if (const json* v6 = r.child("ipv6_default")) {
    Reader vr(*v6, "ipv6_default");
    IPv6Route route;
    vr.get("gateway", route.gateway);
    vr.get("interface", route.interface);
    mac.ipv6 = route;
  }
  if (const json* list = r.child("services")) {
    int n = 0;
    for (const auto& s : *list) {
      Reader sr(s, "services[" + std::to_string(n++) + "]");
      Service svc;
      sr.get("name", svc.name);
      sr.get("port", svc.port);
      sr.get("device", svc.device);
      sr.get("enabled", svc.enabled);
      sr.get("dns", svc.dns);
      sr.get("dhcp_dns", svc.dhcpDns);
      if (svc.port.empty()) svc.port = svc.name;
      mac.services.push_back(svc);
    }
  }
  r.get("public_ipv4", mac.publicIPv4);
  r.get("echo_ipv4", mac.echoIPv4);
  if (const json* s = r.child("server")) {
    Reader sr(*s, "server");
    sr.get("address", mac.server.address);
    sr.get("answers", mac.server.answers);
    sr.get("handshake_delay_ms", mac.server.handshakeDelayMs);
    sr.get("stale_age_s", mac.server.staleAgeSeconds);
    sr.get("public_ipv4", mac.server.publicIPv4);
  }
  if (const json* e = r.child("engine")) {
    Reader er(*e, "engine");
    er.get("names_interface", mac.engine.namesInterface);
    er.get("name_delay_ms", mac.engine.nameDelayMs);
    er.get("name_suffix", mac.engine.nameSuffix);
  }
  if (const json* a = r.child("awg")) {
    Reader ar(*a, "awg");
    ar.get("refuses", mac.awgRefuses);
  }
  if (const json* list = r.child("engines")) {
    int n = 0;
    for (const auto& e : *list) mac.engines.push_back(engineFrom(e, "engines[" + std::to_string(n++) + "]"));
  }
  if (const json* list = r.child("faults")) {
    int n = 0;
    for (const auto& f : *list) mac.faults.push_back(faultFrom(f, "faults[" + std::to_string(n++) + "]"));
  }
  if (const json* pf = r.child("pf")) mac.pf = pfFrom(*pf);
  r.get("crash_after", mac.crashAfter);
  if (const json* c = r.child("cable_plug")) mac.cable = cableFrom(*c);
  if (const json* list = r.child("flows")) {
    int n = 0;
    for (const auto& f : *list) mac.flows.push_back(flowFrom(f, "flows[" + std::to_string(n++) + "]"));
  }
  for (const auto& route : mac.routes)
    if (!mac.findInterface(route.interface))
      throw std::runtime_error("route to " + formatIPv4(route.dest.addr) + " uses unknown interface " + route.interface);
  return mac;
}

}  // namespace simmac
