// The simulated Mac: everything the stand-in tools read and change. One value
// of Mac is one whole state; it is stored as JSON (mac_json.h, store.h) and a
// scenario file is the same JSON, giving the Mac a test starts from.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipv4.h"

namespace simmac {

// One IPv4 address of an interface. peer is set on point-to-point
// interfaces ("inet A --> P"), broadcast on broadcast ones.
struct InetAddress {
  std::string address;
  int prefix = 32;
  std::string peer;
  std::string broadcast;
};

// Packets the network an interface is on drops beyond the Mac (a filtering
// Wi-Fi, say): IPv4 packets to destination, of proto (empty: any) and to
// port (0: any). They leave the Mac and get nowhere.
struct NetworkDrop {
  Prefix destination;
  std::string proto;  // tcp udp icmp, empty: any
  int port = 0;
};

struct Interface {
  std::string name;
  int index = 0;                 // kernel index, shown as link#N
  unsigned flags = 0x8863;       // IFF_* bits, printed as "flags=8863<...>"
  int mtu = 1500;
  std::string options;           // e.g. "6463<RXCSUM,TXCSUM,...>", optional
  std::string ether;             // MAC address, optional
  std::vector<InetAddress> inet;
  std::vector<std::string> inet6;  // text after "inet6 ", printed verbatim
  std::string nd6;               // e.g. "201<PERFORMNUD,DAD>", optional
  std::string media;             // optional
  std::string status;            // "active" / "inactive", optional
  std::vector<NetworkDrop> networkDrops;  // what the network beyond drops; comes and goes with the network

  bool isTunnel() const;         // utun followed by digits
};

// One IPv4 route. host routes have 'H' in flags and len 32.
struct Route {
  Prefix dest;
  std::string gateway;     // as netstat shows it: address, link#N, MAC or interface name
  std::string interface;
  std::string flags;       // netstat letters, e.g. "UGScg"
  std::string expire;      // netstat's Expire column ("", "!", "1191")
  int refs = 0;            // only shown by old netstat layouts
  long use = 0;
  // The interface address the kernel gave the route when route add put it
  // there (xnu sets rt_ifa at RTM_ADD and never again): packets along it
  // carry that source. Empty for the kernel's own routes, a scenario's and
  // simmac-ctl route-add's, which always have a current one. Neither
  // netstat nor route get shows it.
  std::string source;

  bool host() const;
  bool hasFlag(char letter) const;
};

struct Service {
  std::string name;
  std::string port;        // Hardware Port
  std::string device;
  bool enabled = true;
  std::vector<std::string> dns;       // manually set DNS servers, in order
  std::vector<std::string> dhcpDns;   // DNS servers the network's DHCP gave; networksetup never shows them
};

// The outside IPv6 route (default route of IPv6), if any.
struct IPv6Route {
  std::string gateway = "fe80::1%en0";
  std::string interface = "en0";
};

// The VPN server at the other end, as far as handshakes go.
struct Server {
  std::string address;        // answers only an engine aimed at this host; empty: any
  bool answers = true;
  long handshakeDelayMs = 0;  // after the engine is configured
  long staleAgeSeconds = 0;   // >0: the only handshake is this old and never renews
  std::string publicIPv4;     // what an echo service sees through the tunnel; empty: the endpoint host
};

// How the stand-in engine and its tool behave.
struct EngineBehaviour {
  bool namesInterface = true;  // writes WG_TUN_NAME_FILE
  long nameDelayMs = 0;
  std::string nameSuffix = "\n";
};

struct Peer {
  std::string publicKey;
  std::string endpoint;        // host:port
  std::string allowedIPs;
  int keepalive = 0;
  std::int64_t lastHandshake = 0;   // unix seconds, 0 when none
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
  bool frozen = false;              // no more handshakes (stale)
  std::int64_t lostAtMs = 0;        // when the engine's packets stopped reaching the server; 0: they reach it
};

// A running engine (amneziawg-go) with its interface.
struct Engine {
  pid_t pid = 0;
  std::uint64_t startTime = 0;  // process start time, detects pid reuse
  std::string interface;
  std::string socket;           // its control socket path
  int listenPort = 0;
  bool configured = false;
  std::int64_t configuredAtMs = 0;
  std::int64_t evaluatedAtMs = 0;   // last time peers were brought up to date
  std::string privateKey;
  std::vector<unsigned long> h;     // H1..H4
  std::string configPath;           // file given to awg setconf
  std::string configMode;           // its permission bits, octal ("0600")
  std::optional<Peer> peer;
};

// A planned misbehaviour of one tool: the next `count` calls of `tool`
// whose arguments (joined by single blanks) match `match` fail, print
// something else or hang.
struct Fault {
  std::string tool;
  std::string match;       // ECMAScript regex searched in the joined args; empty: any
  int count = 1;           // calls still affected; -1: every call
  int status = 1;
  std::string out;
  std::string err;
  bool hang = false;       // blocks until killed, or for hangSeconds
  long hangSeconds = 0;    // >0: hang this long, then behave normally
  bool passThrough = false;  // after hanging, run the tool normally
};

// One ruleset of the packet filter: the main one or an anchor's. Rules are
// kept in the form `pfctl -s rules` prints (one expanded rule each, see
// pf_rules.h); tables as their addresses ("10.0.0.0/8", "2001:db8::1").
struct PfRuleset {
  std::vector<std::string> rules;
  std::map<std::string, std::vector<std::string>> tables;
  bool empty() const { return rules.empty() && tables.empty(); }
};

// The main ruleset macOS loads at boot (pf_rules.cc).
PfRuleset defaultMainRuleset();

// One entry of pf's state table: a flow a pass rule with keep state let
// out, by its first packet (a TCP SYN, a UDP or ICMP packet). Later packets
// of the flow match it before any rule is evaluated. States float (pf's
// default "set state-policy floating"): a state matches on every
// interface, whichever one it was made on. Addresses as formatPfAddress
// gives them; ports 0 for ICMP.
struct PfState {
  std::string proto;        // tcp udp icmp icmp6
  std::string source;
  int sourcePort = 0;
  std::string destination;
  int port = 0;
  std::string interface;    // where the first packet went out
  std::string rule;         // the rule that made it, as pfctl -s rules prints it
  std::string anchor;       // its anchor ("" the main ruleset)
};

// One pf enable reference taken with pfctl -E: the kernel records the
// process that asked (pfctl itself) and when.
struct PfReference {
  std::string token;       // decimal, as pfctl prints it
  pid_t pid = 0;
  std::string name;
  std::int64_t timeMs = 0;
};

// The packet filter: enabled or not, the references that keep it enabled,
// the main ruleset (/etc/pf.conf at boot) and the anchors loaded since.
// An anchor with no rules and no tables does not exist.
struct PacketFilter {
  bool enabled = false;
  bool plainEnable = false;  // enabled by -e: one reference without a token
  std::int64_t enabledAtMs = 0;
  std::vector<PfReference> references;
  PfRuleset main = defaultMainRuleset();
  std::vector<std::string> skip;  // the main ruleset's "set skip on"
  std::map<std::string, PfRuleset> anchors;
  // The state table. Disabling pf leaves it as it is: xnu's DIOCSTOP only
  // stops filtering, and its purge thread frees expired states only.
  std::vector<PfState> states;
};

// A connection an app opened (simmac-ctl flow-open): TCP, or a UDP socket
// that has sent. Its later packets carry the source address it got at the
// start and leave through the interface that owns it (xnu's
// in_selectsrcif), whatever the routes say by then.
struct Flow {
  std::string proto;        // tcp udp
  std::string interface;
  std::string source;       // address, as formatPfAddress gives it
  int sourcePort = 0;       // from the ephemeral range, 49152 and up
  std::string destination;
  int port = 0;
};

// A default route cable-plug scoped to its interface ('I'), as configd
// scopes the default routes of services that are not primary.
struct ScopedDefault {
  std::string interface;
  std::string gateway;
};

// What cable-plug changed, kept until cable-unplug puts it back.
struct CablePlug {
  std::string service;                       // the wired service, by name
  std::string interface;                     // its device
  std::optional<Interface> interfaceBefore;  // nothing: the plug created the interface
  std::vector<Route> routesBefore;           // routes on the interface before
  std::size_t position = 0;                  // the service's place in the order before
  bool enabledBefore = false;
  std::vector<std::string> dhcpDnsBefore;
  std::vector<ScopedDefault> scopedDefaults;
  std::string publicIPv4Before;              // the primary network's, to come back
};

struct Mac {
  std::string description;  // what the scenario is about, for people
  std::string productVersion = "14.5";
  std::string buildVersion = "23F79";
  std::vector<Interface> interfaces;
  std::vector<Route> routes;
  std::optional<IPv6Route> ipv6;
  std::vector<Service> services;
  std::string publicIPv4 = "198.51.100.23";  // address an echo service sees around the tunnel
  std::string echoIPv4 = "192.0.2.80";       // where the echo service lives (route lookup)
  Server server;
  EngineBehaviour engine;
  bool awgRefuses = false;
  std::vector<Engine> engines;
  std::vector<Fault> faults;
  PacketFilter pf;
  // Crash mode: the crashAfter-th run from now that the service makes and
  // that changes the Mac kills the service (SIGKILL) right after the change,
  // as a crash at that point would. 0: off.
  int crashAfter = 0;
  std::optional<CablePlug> cable;  // a wired network plugged in by simmac-ctl cable-plug
  std::vector<Flow> flows;         // connections apps opened, oldest first

  Interface* findInterface(const std::string& name);
  const Interface* findInterface(const std::string& name) const;
  Service* findService(const std::string& name);
  Engine* findEngine(const std::string& iface);
  // Major version number (10, 11, 12, ...) and minor for 10.x.
  int majorVersion() const;
  int minorVersion() const;
  // Removes an interface with every route through it, as the kernel does
  // when the interface is destroyed.
  void destroyInterface(const std::string& name);
  // Lowest unused kernel index.
  int nextIndex() const;
};

// Shorthands for building a Mac in code.
Interface makeInterface(std::string name, int index, unsigned flags, int mtu);
Route makeRoute(Prefix dest, std::string gateway, std::string interface, std::string flags, std::string expire = "");

}  // namespace simmac
