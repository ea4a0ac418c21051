#include "ctl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "diff.h"
#include "driver.h"
#include "network_moves.h"
#include "probe.h"
#include "process.h"
#include "routing.h"
#include "scenario.h"
#include "store.h"

namespace simmac {

namespace {

using nlohmann::json;

const char kCtlUsage[] =
    "usage: simmac-ctl COMMAND [ARGS]\n"
    "  load FILE                     start a new Mac from a scenario file (- for stdin)\n"
    "  state                         print the current state as JSON\n"
    "  diff [FILE]                   compare with the scenario's start, or with FILE (a scenario, or\n"
    "                                what state printed; - for stdin): exit 0 alike, 1 different\n"
    "  calls [TOOL]                  print the call log as a JSON array\n"
    "  fault TOOL [--match REGEX] [--count N] [--status N] [--stdout TEXT] [--stderr TEXT]\n"
    "             [--hang [SECONDS]] [--then-run]\n"
    "                                plan a misbehaviour of the next N matching calls\n"
    "  faults | clear-faults         list or drop planned faults\n"
    "  route-add DEST GATEWAY | DEST -interface IF  [--flags F]\n"
    "                                add or replace a route, bypassing the kernel's checks\n"
    "  route-delete DEST [--interface IF]\n"
    "  ipv6 on [IF [GATEWAY]] | ipv6 off\n"
    "  dns SERVICE [SERVER...]       set a service's DNS servers (none: clear)\n"
    "  interface-add NAME [--inet A/LEN] [--peer P] [--mtu N]\n"
    "  interface-delete NAME         destroy an interface; its engine gets SIGTERM\n"
    "  peer-stale IF SECONDS         the engine's handshake becomes that old and stops renewing\n"
    "  crash-after N                 the service's N-th run from now that changes the Mac kills it\n"
    "                                (SIGKILL) right after the change; 0 turns it off\n"
    "  wifi-join FILE [--interface-down]\n"
    "                                the Wi-Fi (device of the Wi-Fi service, else of the first enabled\n"
    "                                one) leaves its network and joins FILE's: its address and its own\n"
    "                                routes go, FILE's address, routes, DHCP DNS and network drops come;\n"
    "                                static host routes via a gateway that programs added stay, with\n"
    "                                their old router and source address (stale); other interfaces,\n"
    "                                engines, DNS set by hand and pf are kept. --interface-down: the\n"
    "                                interface goes down first and every route on it goes\n"
    "                                (--keep-static: the default, accepted as before)\n"
    "  wifi-off                      the Wi-Fi loses its address and every route on it\n"
    "  cable-plug FILE               FILE's wired interface (the one of its default route) comes up with\n"
    "                                its address and routes; its service is enabled, first, primary,\n"
    "                                with FILE's dhcp_dns; other default routes become scoped\n"
    "  cable-unplug                  undoes cable-plug; what others changed meanwhile stays\n"
    "  resolver                      the DNS servers macOS asks now, as JSON {\"service\", \"servers\"}\n"
    "  reboot                        power loss and start: engines killed, a cable plugged in since\n"
    "                                out, interfaces, routes and pf as the scenario started them, DNS\n"
    "                                settings kept (sandbox reboot also empties /var/run)\n"
    "  get POINTER | set POINTER JSON  read or write any part of the state (RFC 6901 pointer);\n"
    "                                get /pf shows the packet filter\n"
    "  probe ADDRESS [--proto udp|tcp|icmp] [--port N] [--from-port N] [--interface IF] [--open]\n"
    "                                would a packet from this Mac to ADDRESS (IPv4 or IPv6) leave,\n"
    "                                and through which interface: routes and packet filter (states,\n"
    "                                then rules), as JSON. The first packet of a new flow; --open: a\n"
    "                                later one (TCP without SYN) of the flow flow-open opened to\n"
    "                                ADDRESS, on that flow's interface\n"
    "  flow-open ADDRESS --port N [--proto tcp|udp] [--interface IF]\n"
    "                                an app connects (tcp, the default) or starts sending (udp): its\n"
    "                                first packet as probe judges it; when delivered the flow is kept\n"
    "                                and pf keeps a state if a keep-state rule passed it. JSON; exit 1\n"
    "                                when the packet did not get out (nothing kept)\n";

struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void print(const std::string& text) { writeAll(1, text); }

std::string readInput(const std::string& path) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in(path);
    if (!in) throw Refused("cannot read " + path);
    text << in.rdbuf();
  }
  return text.str();
}

bool inSandbox() {
  struct stat st{};
  return ::stat("/run/simmac-sandbox", &st) == 0;
}

Mac parseScenario(const std::string& text, const std::string& where) {
  try {
    return macFromJson(json::parse(text, nullptr, true, true));
  } catch (const json::exception& e) {
    throw Refused(where + ": " + e.what());
  } catch (const std::runtime_error& e) {
    throw Refused(where + ": " + e.what());
  }
}

Mac parseScenarioFileOrText(const std::string& path) {
  try {
    if (path == "-") return scenarioFromText(readInput(path), ".");
    return scenarioFromFile(path);
  } catch (const std::runtime_error& e) {
    throw Refused(e.what());
  }
}

int cmdLoad(const std::vector<std::string>& a) {
  if (a.size() != 2) throw Usage("load FILE");
  if (!std::getenv("SIMMAC_STATE_DIR") && !inSandbox())
    throw Refused("refusing to create " + stateDir() + " outside the sandbox; set SIMMAC_STATE_DIR or use tests/sandbox/run");
  Mac mac = parseScenarioFileOrText(a[1]);
  loadScenario(stateDir(), mac);
  return 0;
}

int cmdState() {
  Mac mac = currentState(stateDir());
  print(toJson(mac).dump(2) + "\n");
  return 0;
}

int cmdDiff(const std::vector<std::string>& a) {
  if (a.size() > 2) throw Usage("diff [FILE]");
  std::string dir = stateDir();
  // The file first: a file that does not load is refused before the state is read.
  std::optional<Mac> saved;
  if (a.size() == 2) saved = parseScenarioFileOrText(a[1]);
  Mac now = currentState(dir);
  auto lines = networkDiff(saved ? *saved : readStart(dir), now);
  if (lines.empty()) return 0;
  std::string out = "the simulated Mac differs from " + (saved ? a[1] : std::string("its start")) + ":\n";
  for (const auto& l : lines) out += l + "\n";
  print(out);
  return 1;
}

int cmdCalls(const std::vector<std::string>& a) {
  if (a.size() > 2) throw Usage("calls [TOOL]");
  std::string dir = stateDir();
  json all;
  {
    StateLock lock(dir);
    all = readCalls(dir);
  }
  json out = json::array();
  for (const auto& c : all)
    if (a.size() == 1 || c["tool"] == a[1]) out.push_back(c);
  print(out.dump(2) + "\n");
  return 0;
}

long number(const std::string& text, const std::string& what) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') throw Usage(what + " needs a number, got \"" + text + "\"");
  return v;
}

int cmdFault(const std::vector<std::string>& a) {
  if (a.size() < 2) throw Usage("fault TOOL [options]");
  Fault f;
  f.tool = a[1];
  for (std::size_t i = 2; i < a.size(); ++i) {
    auto value = [&]() -> const std::string& {
      if (i + 1 >= a.size()) throw Usage(a[i] + " needs a value");
      return a[++i];
    };
    if (a[i] == "--match") f.match = value();
    else if (a[i] == "--count") f.count = static_cast<int>(number(value(), "--count"));
    else if (a[i] == "--status") f.status = static_cast<int>(number(value(), "--status"));
    else if (a[i] == "--stdout") f.out = value();
    else if (a[i] == "--stderr") f.err = value();
    else if (a[i] == "--then-run") f.passThrough = true;
    else if (a[i] == "--hang") {
      f.hang = true;
      if (i + 1 < a.size() && a[i + 1].rfind("--", 0) != 0) f.hangSeconds = number(a[++i], "--hang");
    } else throw Usage("unknown fault option " + a[i]);
  }
  // The same checks as a scenario file's faults.
  json j = {{"faults", json::array({{{"tool", f.tool}, {"match", f.match}}})}};
  parseScenario(j.dump(), "fault");
  transact(stateDir(), [&](Mac& m) { m.faults.push_back(f); });
  return 0;
}

int cmdFaults() {
  Mac mac = currentState(stateDir());
  print(toJson(mac)["faults"].dump(2) + "\n");
  return 0;
}

struct Destination {
  Prefix prefix;
  bool host = false;
};

Destination destination(const std::string& text) {
  if (auto cidr = parseCIDR(text)) return {{cidr->addr & prefixMask(cidr->len), cidr->len}, false};
  if (auto addr = parseIPv4(text)) return {{*addr, 32}, true};
  if (auto p = parseDestination(text)) return {*p, false};
  throw Usage("bad destination " + text);
}

int cmdRouteAdd(const std::vector<std::string>& a) {
  if (a.size() < 3) throw Usage("route-add DEST GATEWAY | DEST -interface IF [--flags F]");
  Destination d = destination(a[1]);
  Route r;
  r.dest = d.prefix;
  std::string flags, iface;
  std::size_t i = 2;
  if (a[i] == "-interface") {
    if (a.size() < 4) throw Usage("-interface needs a name");
    iface = a[3];
    r.gateway = iface;
    i = 4;
  } else {
    r.gateway = a[2];
    i = 3;
  }
  for (; i < a.size(); ++i) {
    if (a[i] == "--flags" && i + 1 < a.size()) flags = a[++i];
    else if (a[i] == "--interface" && i + 1 < a.size()) iface = a[++i];
    else throw Usage("unknown route-add option " + a[i]);
  }
  transact(stateDir(), [&](Mac& m) {
    if (iface.empty()) {
      auto gw = parseIPv4(r.gateway);
      const Route* via = gw ? lookup(m, *gw) : nullptr;
      if (!via) throw Refused("no interface reaches gateway " + r.gateway);
      iface = via->interface;
    }
    if (!m.findInterface(iface)) throw Refused("no interface " + iface);
    r.interface = iface;
    bool viaGateway = parseIPv4(r.gateway).has_value();
    r.flags = !flags.empty() ? flags : std::string(viaGateway ? "UG" : "U") + (d.host ? "HS" : "Sc");
    if (r.host() != d.host) throw Refused("flags " + r.flags + (d.host ? " lack" : " have") + " H for " + a[1]);
    std::erase_if(m.routes, [&](const Route& x) { return x.dest == r.dest && x.host() == d.host && !x.hasFlag('I'); });
    m.routes.push_back(r);
  });
  return 0;
}

int cmdRouteDelete(const std::vector<std::string>& a) {
  if (a.size() != 2 && !(a.size() == 4 && a[2] == "--interface")) throw Usage("route-delete DEST [--interface IF]");
  Destination d = destination(a[1]);
  std::string iface = a.size() == 4 ? a[3] : "";
  bool found = transact(stateDir(), [&](Mac& m) {
    return std::erase_if(m.routes, [&](const Route& x) {
             return x.dest == d.prefix && x.host() == d.host && (iface.empty() || x.interface == iface);
           }) > 0;
  });
  if (!found) throw Refused("no route " + a[1]);
  return 0;
}

int cmdIPv6(const std::vector<std::string>& a) {
  if (a.size() >= 2 && a[1] == "off" && a.size() == 2) {
    transact(stateDir(), [](Mac& m) { m.ipv6.reset(); });
    return 0;
  }
  if (a.size() < 2 || a[1] != "on" || a.size() > 4) throw Usage("ipv6 on [IF [GATEWAY]] | ipv6 off");
  IPv6Route r;
  if (a.size() >= 3) {
    r.interface = a[2];
    r.gateway = "fe80::1%" + a[2];
  }
  if (a.size() == 4) r.gateway = a[3];
  transact(stateDir(), [&](Mac& m) {
    if (!m.findInterface(r.interface)) throw Refused("no interface " + r.interface);
    m.ipv6 = r;
  });
  return 0;
}

int cmdDns(const std::vector<std::string>& a) {
  if (a.size() < 2) throw Usage("dns SERVICE [SERVER...]");
  transact(stateDir(), [&](Mac& m) {
    Service* s = m.findService(a[1]);
    if (!s) throw Refused("no service " + a[1]);
    s->dns.assign(a.begin() + 2, a.end());
  });
  return 0;
}

int cmdInterfaceAdd(const std::vector<std::string>& a) {
  if (a.size() < 2) throw Usage("interface-add NAME [--inet A/LEN] [--peer P] [--mtu N]");
  Interface iface;
  iface.name = a[1];
  if (iface.isTunnel()) iface.flags = 0x8051;
  std::optional<InetAddress> inet;
  for (std::size_t i = 2; i < a.size(); ++i) {
    if (i + 1 >= a.size()) throw Usage(a[i] + " needs a value");
    const std::string& v = a[++i];
    if (a[i - 1] == "--inet") {
      auto cidr = parseCIDR(v);
      if (!cidr) throw Usage("--inet needs A/LEN");
      inet = inet.value_or(InetAddress{});
      inet->address = formatIPv4(cidr->addr);
      inet->prefix = cidr->len;
    } else if (a[i - 1] == "--peer") {
      inet = inet.value_or(InetAddress{});
      inet->peer = v;
    } else if (a[i - 1] == "--mtu") {
      iface.mtu = static_cast<int>(number(v, "--mtu"));
    } else {
      throw Usage("unknown interface-add option " + a[i - 1]);
    }
  }
  transact(stateDir(), [&](Mac& m) {
    if (m.findInterface(iface.name)) throw Refused("interface " + iface.name + " exists");
    iface.index = m.nextIndex();
    if (inet) {
      if (iface.flags & 0x10) {
        if (inet->peer.empty()) inet->peer = inet->address;
      } else {
        inet->peer.clear();
      }
      iface.inet.push_back(*inet);
    }
    m.interfaces.push_back(iface);
    if (inet) addInterfaceRoute(m, m.interfaces.back(), *inet);
  });
  return 0;
}

int cmdInterfaceDelete(const std::vector<std::string>& a) {
  if (a.size() != 2) throw Usage("interface-delete NAME");
  pid_t engine = transact(stateDir(), [&](Mac& m) {
    if (!m.findInterface(a[1])) throw Refused("no interface " + a[1]);
    pid_t pid = 0;
    if (Engine* e = m.findEngine(a[1])) pid = e->pid;
    std::erase_if(m.engines, [&](const Engine& e) { return e.interface == a[1]; });
    m.destroyInterface(a[1]);
    return pid;
  });
  // An engine whose utun vanished fails its next read and ends.
  if (engine > 0) ::kill(engine, SIGTERM);
  return 0;
}

int cmdPeerStale(const std::vector<std::string>& a) {
  if (a.size() != 3) throw Usage("peer-stale IF SECONDS");
  long age = number(a[2], "SECONDS");
  transact(stateDir(), [&](Mac& m) {
    Engine* e = m.findEngine(a[1]);
    if (!e || !e->peer) throw Refused("no configured engine on " + a[1]);
    e->peer->lastHandshake = nowMs() / 1000 - age;
    e->peer->frozen = true;
  });
  return 0;
}

int cmdCrashAfter(const std::vector<std::string>& a) {
  if (a.size() != 2) throw Usage("crash-after N");
  long n = number(a[1], "N");
  transact(stateDir(), [&](Mac& m) { m.crashAfter = static_cast<int>(n); });
  return 0;
}

int cmdWifiJoin(const std::vector<std::string>& a) {
  std::vector<std::string> files;
  bool down = false, keep = false;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "--interface-down") down = true;
    else if (a[i] == "--keep-static") keep = true;  // the default now; older scripts still pass it
    else if (a[i] != "-" && a[i].starts_with("--")) throw Usage("unknown wifi-join option " + a[i]);
    else files.push_back(a[i]);
  }
  if (down && keep) throw Usage("wifi-join: --interface-down drops the routes --keep-static keeps; give one");
  if (files.size() != 1) throw Usage("wifi-join FILE [--interface-down]");
  const Leave how = down ? Leave::InterfaceDown : Leave::AddressOnly;
  Mac network = parseScenarioFileOrText(files[0]);
  transact(stateDir(), [&](Mac& m) {
    if (auto refused = joinNetwork(m, network, how)) throw Refused(files[0] + ": " + *refused);
  });
  return 0;
}

int cmdWifiOff(const std::vector<std::string>& a) {
  if (a.size() != 1) throw Usage("wifi-off");
  transact(stateDir(), [&](Mac& m) {
    if (auto refused = switchWifiOff(m)) throw Refused(*refused);
  });
  return 0;
}

int cmdCablePlug(const std::vector<std::string>& a) {
  if (a.size() != 2) throw Usage("cable-plug FILE");
  Mac network = parseScenarioFileOrText(a[1]);
  transact(stateDir(), [&](Mac& m) {
    if (auto refused = plugCable(m, network)) throw Refused(a[1] + ": " + *refused);
  });
  return 0;
}

int cmdCableUnplug(const std::vector<std::string>& a) {
  if (a.size() != 1) throw Usage("cable-unplug");
  transact(stateDir(), [&](Mac& m) {
    if (auto refused = unplugCable(m)) throw Refused(*refused);
  });
  return 0;
}

int cmdResolver(const std::vector<std::string>& a) {
  if (a.size() != 1) throw Usage("resolver");
  Mac mac = currentState(stateDir());
  const Service* primary = primaryService(mac);
  json out = {{"service", primary ? json(primary->name) : json(nullptr)}, {"servers", resolverServers(mac)}};
  print(out.dump(2) + "\n");
  return 0;
}

// What a Mac looks like after losing power and starting again: no process
// survives, the kernel's interfaces and routes are those it sets up at
// boot (the scenario's), while the DNS servers set with networksetup are
// kept in the system's preferences.
int cmdReboot(const std::vector<std::string>& a) {
  if (a.size() != 1) throw Usage("reboot");
  const std::string dir = stateDir();
  const Mac start = readStart(dir);
  std::vector<Engine> engines = transact(dir, [&](Mac& m) {
    // A cable plugged in since the start is out after the power cut: its
    // service is as before (its interface and routes go with the rest).
    if (m.cable) unplugCable(m);
    std::vector<Engine> running = m.engines;
    m.engines.clear();
    m.interfaces = start.interfaces;
    m.routes = start.routes;
    m.ipv6 = start.ipv6;
    m.publicIPv4 = start.publicIPv4;
    // Back on the usual network, each service has the DNS servers its DHCP
    // gives there; the ones set by hand survive the boot.
    for (auto& s : m.services) {
      s.dhcpDns.clear();
      for (const auto& was : start.services)
        if (was.name == s.name) s.dhcpDns = was.dhcpDns;
    }
    // pf starts disabled with the main ruleset of /etc/pf.conf; what was
    // loaded into anchors since is gone, and so are its states and every
    // connection.
    m.pf = start.pf;
    m.pf.states.clear();
    m.flows.clear();
    m.crashAfter = 0;
    return running;
  });
  for (const Engine& e : engines)
    if (e.pid > 0 && sameProcess(e.pid, e.startTime)) ::kill(e.pid, SIGKILL);
  return 0;
}

// The options probe and flow-open share; --open and --from-port are probe's.
ProbeRequest probeRequest(const std::vector<std::string>& a, bool flow) {
  ProbeRequest req;
  req.address = a[1];
  for (std::size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--open" && !flow) {
      req.open = true;
      continue;
    }
    if (i + 1 >= a.size()) throw Usage(a[i] + " needs a value");
    const std::string& v = a[++i];
    const std::string& o = a[i - 1];
    auto port = [&] {
      long n = number(v, o);
      if (n < 1 || n > 65535) throw Usage(o + " needs a port 1-65535");
      return static_cast<int>(n);
    };
    if (o == "--proto") req.proto = v;
    else if (o == "--port") req.port = port();
    else if (o == "--from-port" && !flow) req.sourcePort = port();
    else if (o == "--interface") req.interface = v;
    else throw Usage(std::string("unknown ") + (flow ? "flow-open" : "probe") + " option " + o);
  }
  return req;
}

int cmdProbe(const std::vector<std::string>& a) {
  if (a.size() < 2) throw Usage("probe ADDRESS [--proto P] [--port N] [--from-port N] [--interface IF] [--open]");
  ProbeRequest req = probeRequest(a, false);
  // An open flow has its own protocol; a new one with a port is UDP unless told.
  if (req.proto.empty() && !req.open && (req.port || req.sourcePort)) req.proto = "udp";
  Mac mac = currentState(stateDir());
  if (req.open && req.interface.empty() && !findFlow(mac, req))
    throw Refused("no open flow to " + req.address + " (flow-open opens one)");
  ProbeResult result = probe(mac, req);
  if (!result.error.empty()) throw Usage(result.error);
  print(probeJson(req, result).dump(2) + "\n");
  return 0;
}

int cmdFlowOpen(const std::vector<std::string>& a) {
  if (a.size() < 2) throw Usage("flow-open ADDRESS --port N [--proto tcp|udp] [--interface IF]");
  ProbeRequest req = probeRequest(a, true);
  OpenedFlow opened;
  transact(stateDir(), [&](Mac& m) { opened = openFlow(m, req); });
  if (!opened.first.error.empty()) throw Usage(opened.first.error);
  json out = probeJson(req, opened.first);
  out["state_made"] = opened.stateMade;
  print(out.dump(2) + "\n");
  return opened.flow ? 0 : 1;
}

int cmdGet(const std::vector<std::string>& a) {
  if (a.size() != 2) throw Usage("get POINTER");
  Mac mac = currentState(stateDir());
  try {
    print(toJson(mac).at(json::json_pointer(a[1])).dump(2) + "\n");
  } catch (const json::exception& e) {
    throw Refused(a[1] + ": " + e.what());
  }
  return 0;
}

int cmdSet(const std::vector<std::string>& a) {
  if (a.size() != 3) throw Usage("set POINTER JSON");
  json value;
  try {
    value = json::parse(a[2]);
  } catch (const json::exception&) {
    value = a[2];  // a bare word is a string
  }
  transact(stateDir(), [&](Mac& m) {
    json j = toJson(m);
    try {
      j[json::json_pointer(a[1])] = value;
    } catch (const json::exception& e) {
      throw Refused(a[1] + ": " + e.what());
    }
    m = parseScenario(j.dump(), "set " + a[1]);
  });
  return 0;
}

}  // namespace

int runCtl(const std::vector<std::string>& args) {
  try {
    if (args.empty()) throw Usage("");
    const std::string& c = args[0];
    if (c == "load") return cmdLoad(args);
    if (c == "state" && args.size() == 1) return cmdState();
    if (c == "diff") return cmdDiff(args);
    if (c == "calls") return cmdCalls(args);
    if (c == "fault") return cmdFault(args);
    if (c == "faults" && args.size() == 1) return cmdFaults();
    if (c == "clear-faults" && args.size() == 1) {
      transact(stateDir(), [](Mac& m) { m.faults.clear(); });
      return 0;
    }
    if (c == "route-add") return cmdRouteAdd(args);
    if (c == "route-delete") return cmdRouteDelete(args);
    if (c == "ipv6") return cmdIPv6(args);
    if (c == "dns") return cmdDns(args);
    if (c == "interface-add") return cmdInterfaceAdd(args);
    if (c == "interface-delete") return cmdInterfaceDelete(args);
    if (c == "peer-stale") return cmdPeerStale(args);
    if (c == "crash-after") return cmdCrashAfter(args);
    if (c == "wifi-join") return cmdWifiJoin(args);
    if (c == "wifi-off") return cmdWifiOff(args);
    if (c == "cable-plug") return cmdCablePlug(args);
    if (c == "cable-unplug") return cmdCableUnplug(args);
    if (c == "resolver") return cmdResolver(args);
    if (c == "reboot") return cmdReboot(args);
    if (c == "get") return cmdGet(args);
    if (c == "probe") return cmdProbe(args);
    if (c == "flow-open") return cmdFlowOpen(args);
    if (c == "set") return cmdSet(args);
    throw Usage("unknown command " + c);
  } catch (const Usage& e) {
    writeAll(2, std::string(*e.what() ? std::string("simmac-ctl: ") + e.what() + "\n" : "") + kCtlUsage);
    return 2;
  } catch (const Refused& e) {
    writeAll(2, std::string("simmac-ctl: ") + e.what() + "\n");
    return 1;
  } catch (const std::exception& e) {
    writeAll(2, std::string("simmac-ctl: ") + e.what() + "\n");
    return 70;
  }
}

}  // namespace simmac
