// The Mac's Wi-Fi moving between networks or switched off, and comparing
// the Mac with a state saved earlier: the kernel drops the routes on the
// interface with its old address (every one when the interface goes down,
// all but the static host routes programs added when only the address
// changes) and the new network's come, while tunnels, engines, DNS settings
// and pf live on; switching back restores the Mac.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "diff.h"
#include "mac_json.h"
#include "network_moves.h"
#include "peers.h"
#include "probe.h"
#include "process.h"
#include "routing.h"
#include "store.h"
#include "test_support.h"

namespace simmac {
namespace {

using test::rootCall;

std::string scenarioFile(const std::string& name) { return test::scenarioDir() + "/" + name + ".json"; }

// The diff lines of the routes through one interface.
std::vector<std::string> routesOn(const Mac& mac, const std::string& iface) {
  std::vector<std::string> out;
  for (const auto& l : networkLines(mac))
    if (l.starts_with("route ") && l.ends_with(" interface " + iface)) out.push_back(l);
  std::sort(out.begin(), out.end());
  return out;
}

// ---- the kernel ----

struct NetworkSwitch {
  const char* from;
  const char* to;
};

void PrintTo(const NetworkSwitch& s, std::ostream* os) { *os << s.from << " -> " << s.to; }

class JoinNetwork : public testing::TestWithParam<NetworkSwitch> {};

// These scenarios differ only in the Wi-Fi network, so joining one from the
// other gives exactly its Mac.
TEST_P(JoinNetwork, GivesTheOtherNetworksMac) {
  Mac mac = test::scenario(GetParam().from);
  Mac to = test::scenario(GetParam().to);
  ASSERT_EQ(joinNetwork(mac, to), std::nullopt);
  EXPECT_EQ(networkDiff(to, mac), std::vector<std::string>{});
  // What diff leaves out: what the network drops comes and goes with it.
  EXPECT_EQ(toJson(mac)["interfaces"], toJson(to)["interfaces"]);
  EXPECT_EQ(mac.publicIPv4, to.publicIPv4);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, JoinNetwork,
                         testing::Values(NetworkSwitch{"home-wifi", "cafe-wifi"}, NetworkSwitch{"cafe-wifi", "home-wifi"},
                                         NetworkSwitch{"outside-ipv6", "cafe-wifi"},  // the IPv6 route leaves with en0's network
                                         NetworkSwitch{"cafe-wifi", "outside-ipv6"},  // and comes with the new one
                                         NetworkSwitch{"home-wifi", "endpoint-route-cloned"},
                                         NetworkSwitch{"home-wifi", "home-wifi-new-lease"},
                                         NetworkSwitch{"home-wifi", "same-router-wifi"},  // its DHCP's DNS servers come
                                         NetworkSwitch{"same-router-wifi", "home-wifi"},  // and go
                                         NetworkSwitch{"home-wifi", "filtered-wifi"},
                                         NetworkSwitch{"filtered-wifi", "cafe-wifi"}));

TEST(JoinNetworkWhileConnected, DropsEveryRouteOnTheInterfaceAndKeepsTheTunnel) {
  Mac mac = test::connectedMac();
  ASSERT_EQ(routeTool(mac, rootCall({"-n", "add", "-inet", "-net", "10.99.0.0/16", "192.168.1.1"})).err, "");
  mac.routes.push_back(makeRoute({*parseIPv4("198.51.100.7"), 32}, "192.168.1.1", "en0", "UGHW3g"));
  Engine engine;
  engine.pid = 4242;
  engine.interface = "utun4";
  mac.engines.push_back(engine);
  mac.services[0].dns = {"9.9.9.9"};
  mac.pf.enabled = mac.pf.plainEnable = true;
  const auto utunRoutes = routesOn(mac, "utun4");
  const auto loopback = routesOn(mac, "lo0");
  ASSERT_EQ(utunRoutes.size(), 2u);

  Mac cafe = test::scenario("cafe-wifi");
  ASSERT_EQ(joinNetwork(mac, cafe, Leave::InterfaceDown), std::nullopt);

  EXPECT_EQ(routesOn(mac, "en0"), routesOn(cafe, "en0"));  // the program's, the clone and home's all gone
  EXPECT_EQ(routesOn(mac, "utun4"), utunRoutes);
  EXPECT_EQ(routesOn(mac, "lo0"), loopback);
  ASSERT_EQ(mac.findInterface("en0")->inet.size(), 1u);
  EXPECT_EQ(mac.findInterface("en0")->inet[0].address, "10.20.30.40");
  EXPECT_EQ(mac.findInterface("en0")->inet[0].broadcast, "10.20.30.255");
  ASSERT_EQ(mac.engines.size(), 1u);
  EXPECT_EQ(mac.engines[0].pid, 4242);
  EXPECT_EQ(mac.services[0].dns, std::vector<std::string>{"9.9.9.9"});
  EXPECT_TRUE(mac.pf.enabled);
  EXPECT_EQ(mac.publicIPv4, "198.51.100.99");
  // Without its host route the server is reached through the tunnel itself.
  EXPECT_EQ(lookup(mac, *parseIPv4("203.0.113.10"))->interface, "utun4");
  EXPECT_EQ(lookup(mac, *parseIPv4("10.20.30.7"))->interface, "en0");
}

TEST(JoinNetworkIndex, LinkGatewaysTakeThisMacsInterfaceIndex) {
  Mac mac = test::scenario("home-wifi");
  Mac cafe = test::scenario("cafe-wifi");
  cafe.findInterface("en0")->index = 4;
  for (auto& r : cafe.routes)
    if (r.gateway == "link#11") r.gateway = "link#4";
  ASSERT_EQ(joinNetwork(mac, cafe), std::nullopt);
  EXPECT_EQ(routesOn(mac, "en0"), routesOn(test::scenario("cafe-wifi"), "en0"));
}

// ---- the two ways off a network ----

constexpr std::int64_t kT0 = 1'700'000'000'000;

// The engine of a connected Mac (test::connectedMac), configured at kT0,
// with its first handshake done.
void runEngine(Mac& mac) {
  Engine e;
  e.pid = 4242;
  e.interface = "utun4";
  e.listenPort = 51000;
  e.configured = true;
  e.configuredAtMs = kT0;
  e.peer = Peer{};
  e.peer->endpoint = "203.0.113.10:51820";
  mac.engines.push_back(e);
  advancePeers(mac, kT0 + 1000);
}

struct Departure {
  const char* name;
  const char* to;                 // the network joined, a scenario
  Leave how;
  std::vector<std::string> kept;  // the program's routes left on en0, as diff lines
  const char* serverInterface;    // where route get sends the server's packets
  const char* staleGateway;       // what the probe blames: the old router, off the new network
  const char* staleSource;        // and the old address, "" when routed into the tunnel
  const char* router;             // the new network's, where the helper pins the server
};

void PrintTo(const Departure& d, std::ostream* os) { *os << d.name; }

class LeaveHome : public testing::TestWithParam<Departure> {};

TEST_P(LeaveHome, TheEngineLosesItsServerUntilTheHelperPinsItAgain) {
  const Departure& d = GetParam();
  Mac mac = test::connectedMac();
  runEngine(mac);
  const Peer& peer = *mac.engines[0].peer;
  ASSERT_EQ(peer.lastHandshake, kT0 / 1000);
  mac.routes.push_back(makeRoute({*parseIPv4("198.51.100.7"), 32}, "192.168.1.1", "en0", "UGHW3g"));  // a clone
  const Mac network = test::scenario(d.to);

  // As simmac-ctl does: peers up to date right before and after the move.
  constexpr std::int64_t moved = kT0 + 60'000;
  advancePeers(mac, moved);
  ASSERT_EQ(joinNetwork(mac, network, d.how), std::nullopt);
  advancePeers(mac, moved);

  auto expected = routesOn(network, "en0");
  expected.insert(expected.end(), d.kept.begin(), d.kept.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(routesOn(mac, "en0"), expected);
  Outcome get = routeTool(mac, rootCall({"-n", "get", "203.0.113.10"}));
  EXPECT_NE(get.out.find(std::string("  interface: ") + d.serverInterface + "\n"), std::string::npos) << get.out;
  ProbeResult udp = probe(mac, {"203.0.113.10", "udp", 51820, 51000, ""});
  EXPECT_EQ(udp.staleGateway, d.staleGateway);
  EXPECT_EQ(udp.staleSource, d.staleSource);
  EXPECT_FALSE(udp.delivered() && udp.interface == "en0");
  EXPECT_EQ(peer.lostAtMs, moved);
  // Nothing comes back meanwhile: no handshake, no byte received.
  const std::uint64_t rx = peer.rx;
  advancePeers(mac, moved + 5'000);
  EXPECT_EQ(peer.lastHandshake, kT0 / 1000);
  EXPECT_EQ(peer.rx, rx);

  // The helper pins the server again, to the new router (deleted and
  // added, the route takes the new address); the engine's next retry gets
  // through and renews the session.
  routeTool(mac, rootCall({"-n", "delete", "-inet", "-host", "203.0.113.10"}));
  EXPECT_EQ(routeTool(mac, rootCall({"-n", "add", "-inet", "-host", "203.0.113.10", d.router})).err, "");
  constexpr std::int64_t pinned = moved + 7'000;
  advancePeers(mac, pinned);
  EXPECT_EQ(peer.lastHandshake, pinned / 1000);
  EXPECT_EQ(peer.lostAtMs, 0);
  EXPECT_GT(peer.rx, rx);
}

const std::vector<std::string> kBypassRoutes{"route 203.0.113.10 gateway 192.168.1.1 flags UGHS interface en0",
                                             "route 93.184.216.34 gateway 192.168.1.1 flags UGHS interface en0"};

INSTANTIATE_TEST_SUITE_P(
    Ways, LeaveHome,
    testing::Values(
        Departure{"interface_down", "cafe-wifi", Leave::InterfaceDown, {}, "utun4", "", "", "10.20.30.1"},
        Departure{"address_only", "cafe-wifi", Leave::AddressOnly, kBypassRoutes, "en0", "192.168.1.1", "192.168.1.23",
                  "10.20.30.1"},
        // The router is the same, on the same subnet: only the source address is wrong.
        Departure{"new_lease", "home-wifi-new-lease", Leave::AddressOnly, kBypassRoutes, "en0", "", "192.168.1.23",
                  "192.168.1.1"},
        Departure{"same_router_address", "same-router-wifi", Leave::AddressOnly, kBypassRoutes, "en0", "",
                  "192.168.1.23", "192.168.1.1"},
        Departure{"same_router_address_interface_down", "same-router-wifi", Leave::InterfaceDown, {}, "utun4", "", "",
                  "192.168.1.1"}),
    [](const testing::TestParamInfo<Departure>& p) { return std::string(p.param.name); });

// Without a tunnel's routes around it, a host route kept through the
// address change is the only thing still pointing at the old router: route
// get shows it, nothing gets through it, and the old router is refused as
// the gateway of a new route.
TEST(JoinNetworkKeepingStaticRoutes, TheOldRouterIsNoGatewayAnyMore) {
  Mac mac = test::scenario("home-wifi");
  ASSERT_EQ(routeTool(mac, rootCall({"-n", "add", "-inet", "-host", "93.184.216.34", "192.168.1.1"})).err, "");
  ASSERT_EQ(joinNetwork(mac, test::scenario("cafe-wifi"), Leave::AddressOnly), std::nullopt);
  EXPECT_NE(routeTool(mac, rootCall({"-n", "get", "93.184.216.34"})).out.find("    gateway: 192.168.1.1\n"),
            std::string::npos);
  EXPECT_EQ(pingTool(mac, rootCall({"-c", "1", "93.184.216.34"})).status, 2);
  EXPECT_EQ(pingTool(mac, rootCall({"-c", "1", "1.1.1.1"})).status, 0);
  Outcome refused = routeTool(mac, rootCall({"-n", "add", "-inet", "-host", "198.51.100.8", "192.168.1.1"}));
  EXPECT_EQ(refused.out, "add host 198.51.100.8: gateway 192.168.1.1: Network is unreachable\n");
  EXPECT_EQ(refused.err, "route: writing to routing socket: Network is unreachable\n");
  EXPECT_EQ(routeTool(mac, rootCall({"-n", "add", "-inet", "-host", "198.51.100.8", "10.20.30.1"})).err, "");
  EXPECT_EQ(pingTool(mac, rootCall({"-c", "1", "198.51.100.8"})).status, 0);
}

// A network that drops the engine's packets to its server: the helper can
// pin the server to the new router, no handshake comes while the Mac is on
// it, though ping and the Mac's other traffic get through.
TEST(FilteredNetwork, TheEngineGetsNoHandshakeUntilTheMacLeavesIt) {
  Mac mac = test::connectedMac();
  runEngine(mac);
  const Peer& peer = *mac.engines[0].peer;
  auto repin = [&](const char* router) {
    routeTool(mac, rootCall({"-n", "delete", "-inet", "-host", "203.0.113.10"}));
    ASSERT_EQ(routeTool(mac, rootCall({"-n", "add", "-inet", "-host", "203.0.113.10", router})).err, "");
  };

  constexpr std::int64_t moved = kT0 + 60'000;
  advancePeers(mac, moved);
  ASSERT_EQ(joinNetwork(mac, test::scenario("filtered-wifi")), std::nullopt);
  advancePeers(mac, moved);
  repin("10.77.0.1");
  advancePeers(mac, moved + 7'000);
  EXPECT_EQ(peer.lastHandshake, kT0 / 1000);
  EXPECT_EQ(peer.lostAtMs, moved);
  ProbeResult udp = probe(mac, {"203.0.113.10", "udp", 51820, 51000, ""});
  EXPECT_TRUE(udp.droppedByNetwork);
  EXPECT_TRUE(udp.leaves());
  EXPECT_EQ(udp.staleSource, "");
  EXPECT_EQ(pingTool(mac, rootCall({"-c", "1", "203.0.113.10"})).status, 0);

  constexpr std::int64_t left = moved + 30'000;
  advancePeers(mac, left);
  ASSERT_EQ(joinNetwork(mac, test::scenario("cafe-wifi")), std::nullopt);
  repin("10.20.30.1");
  advancePeers(mac, left);
  EXPECT_EQ(peer.lastHandshake, left / 1000);
  EXPECT_EQ(peer.lostAtMs, 0);

  // Switched off, the Wi-Fi is on no network, and one that filtered goes.
  ASSERT_EQ(joinNetwork(mac, test::scenario("filtered-wifi")), std::nullopt);
  ASSERT_EQ(switchWifiOff(mac), std::nullopt);
  EXPECT_TRUE(mac.findInterface("en0")->networkDrops.empty());
}

TEST(SwitchWifiOff, LeavesEn0WithoutAddressRoutesOrDefault) {
  Mac mac = test::connectedMac();
  mac.ipv6 = IPv6Route{};
  ASSERT_EQ(switchWifiOff(mac), std::nullopt);
  EXPECT_EQ(routesOn(mac, "en0"), std::vector<std::string>{});
  EXPECT_FALSE(mac.ipv6.has_value());
  EXPECT_EQ(mac.findInterface("en0")->inet.size(), 0u);
  EXPECT_NE(ifconfigTool(mac, rootCall({"en0"})).out.find("\tstatus: inactive\n"), std::string::npos);
  Outcome none = routeTool(mac, rootCall({"-n", "get", "default"}));
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "route: writing to routing socket: not in table\n");
  EXPECT_NE(routeTool(mac, rootCall({"-n", "get", "203.0.113.10"})).out.find("  interface: utun4\n"), std::string::npos);
  EXPECT_EQ(switchWifiOff(mac), "the Wi-Fi (en0) has no address: it is off already");

  // Joining a network brings it back.
  const Mac home = test::scenario("home-wifi");
  ASSERT_EQ(joinNetwork(mac, home), std::nullopt);
  EXPECT_EQ(routesOn(mac, "en0"), routesOn(home, "en0"));
  EXPECT_EQ(mac.findInterface("en0")->status, "active");
}

struct WifiChoice {
  const char* name;
  void (*setup)(Mac& mac);
  const char* device;  // "" when there is no Wi-Fi
};

void PrintTo(const WifiChoice& w, std::ostream* os) { *os << w.name; }

class WifiService : public testing::TestWithParam<WifiChoice> {};

TEST_P(WifiService, IsTheWifiPortsElseTheFirstEnabled) {
  Mac mac = test::scenario("office-ethernet");
  GetParam().setup(mac);
  const Service* s = wifiService(mac);
  EXPECT_EQ(s ? s->device : "", GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WifiService,
    testing::Values(WifiChoice{"wifi_second_in_the_order", [](Mac&) {}, "en0"},
                    WifiChoice{"wifi_disabled", [](Mac& m) { m.findService("Wi-Fi")->enabled = false; }, "en5"},
                    WifiChoice{"no_wifi_port", [](Mac& m) { m.findService("Wi-Fi")->port = "Ethernet"; }, "en5"},
                    WifiChoice{"nothing_enabled", [](Mac& m) { for (auto& s : m.services) s.enabled = false; }, ""}),
    [](const testing::TestParamInfo<WifiChoice>& p) { return std::string(p.param.name); });

struct JoinRefusal {
  const char* name;
  void (*breakMac)(Mac& mac);
  void (*breakNetwork)(Mac& network);
  const char* reason;
};

void PrintTo(const JoinRefusal& r, std::ostream* os) { *os << r.name; }

class JoinNetworkRefuses : public testing::TestWithParam<JoinRefusal> {};

TEST_P(JoinNetworkRefuses, AndLeavesTheMacAsItWas) {
  Mac mac = test::scenario("home-wifi");
  Mac network = test::scenario("cafe-wifi");
  GetParam().breakMac(mac);
  GetParam().breakNetwork(network);
  const Mac before = mac;
  auto refused = joinNetwork(mac, network);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, GetParam().reason);
  EXPECT_EQ(networkLines(mac), networkLines(before));
  EXPECT_EQ(mac.publicIPv4, before.publicIPv4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinNetworkRefuses,
    testing::Values(
        JoinRefusal{"no_interface_in_network", [](Mac&) {}, [](Mac& n) { n.destroyInterface("en0"); },
                "the new network has no interface en0"},
        JoinRefusal{"no_address_in_network", [](Mac&) {}, [](Mac& n) { n.findInterface("en0")->inet.clear(); },
                "the new network gives en0 no IPv4 address"},
        JoinRefusal{"first_enabled_service_device_missing", [](Mac& m) { m.services[0].enabled = false; m.services[1].device = "en7"; },
                [](Mac&) {}, "no interface en7 (the device of \"Thunderbolt Bridge\")"},
        JoinRefusal{"no_enabled_service", [](Mac& m) { for (auto& s : m.services) s.enabled = false; }, [](Mac&) {},
                "no enabled network service"}),
    [](const testing::TestParamInfo<JoinRefusal>& p) { return std::string(p.param.name); });

// ---- simmac-ctl ----

class CtlProgram : public testing::Test {
 protected:
  void SetUp() override { loadScenario(dir.path(), test::scenario("home-wifi")); }

  Outcome ctl(std::vector<std::string> args) { return test::runBinary(dir.path(), "simmac-ctl", args, env()); }
  Outcome tool(const std::string& name, std::vector<std::string> args) { return test::runBinary(dir.path(), name, args, env()); }
  std::vector<std::string> env() { return {"SIMMAC_ENGINE_SOCKET_DIR=" + dir.path()}; }

  // What simmac-ctl state prints, saved to a file.
  std::string saveState(const std::string& name) {
    Outcome state = ctl({"state"});
    EXPECT_EQ(state.status, 0);
    std::string path = dir.path() + "/" + name;
    std::ofstream(path) << state.out;
    return path;
  }

  test::StateDir dir;
};

TEST_F(CtlProgram, DiffWithASavedStateOrAScenario) {
  // A state holding more than a scenario usually does: a planned fault,
  // crash mode, pf enabled by a reference with a loaded anchor, its times.
  std::string rules = dir.path() + "/block.conf";
  std::ofstream(rules) << "block drop out proto udp to 192.0.2.9 port 53\n";
  ASSERT_EQ(tool("pfctl", {"-q", "-a", "com.apple/test", "-f", rules}).status, 0);
  ASSERT_EQ(tool("pfctl", {"-q", "-E"}).status, 0);
  ASSERT_EQ(ctl({"fault", "route", "--match", "^-n add", "--count", "-1"}).status, 0);
  ASSERT_EQ(ctl({"crash-after", "3"}).status, 0);
  std::string saved = saveState("saved.json");

  Outcome same = ctl({"diff", saved});
  EXPECT_EQ(same.status, 0) << same.err << same.out;
  EXPECT_EQ(same.out + same.err, "");

  ASSERT_EQ(ctl({"dns", "Wi-Fi", "9.9.9.9"}).status, 0);
  Outcome changed = ctl({"diff", saved});
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.out, "the simulated Mac differs from " + saved + ":\n" +
                             "- service (1) \"Wi-Fi\" device en0 dns [192.168.1.1]\n"
                             "+ service (1) \"Wi-Fi\" device en0 dns [9.9.9.9]\n");
  // Without a file the start is compared, as always.
  EXPECT_NE(ctl({"diff"}).out.find("the simulated Mac differs from its start:\n"), std::string::npos);

  // A scenario file, "extends" and all.
  EXPECT_EQ(ctl({"diff", scenarioFile("home-wifi")}).status, 1);
  EXPECT_NE(ctl({"diff", scenarioFile("cafe-wifi")}).out.find("+ route default gateway 192.168.1.1"), std::string::npos);
}

TEST_F(CtlProgram, RefusalsAndUsage) {
  std::string noAddress = dir.path() + "/no-address.json";
  std::ofstream(noAddress) << R"({"extends": ")" << scenarioFile("cafe-wifi")
                           << R"(", "interfaces": [{"name": "en0", "index": 11}], "routes": []})";
  std::string broken = dir.path() + "/broken.json";
  std::ofstream(broken) << R"({"interfaces": [], "bogus": 1})";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // found in standard error
  };
  for (const Case& c : std::vector<Case>{
           {{"wifi-join"}, 2, "wifi-join FILE"},
           {{"wifi-join", "a", "b"}, 2, "wifi-join FILE"},
           {{"wifi-join", dir.path() + "/missing.json"}, 1, "cannot read scenario"},
           {{"wifi-join", broken}, 1, "unknown key \"bogus\""},
           {{"wifi-join", noAddress}, 1, noAddress + ": the new network gives en0 no IPv4 address"},
           {{"diff", "a", "b"}, 2, "diff [FILE]"},
           {{"diff", dir.path() + "/missing.json"}, 1, "cannot read scenario"},
           {{"diff", broken}, 1, "unknown key \"bogus\""},
           {{"wifi-join", scenarioFile("cafe-wifi"), "--keep-statics"}, 2, "unknown wifi-join option --keep-statics"},
           {{"wifi-join", "--interface-down"}, 2, "wifi-join FILE [--interface-down]"},
           {{"wifi-join", scenarioFile("cafe-wifi"), "--interface-down", "--keep-static"}, 2, "give one"},
           {{"wifi-off", "en0"}, 2, "wifi-off"},
           {{"cable-plug"}, 2, "cable-plug FILE"},
           {{"cable-plug", scenarioFile("cafe-wifi")}, 1, "en0 is the Wi-Fi, not a cable"},
           {{"cable-unplug"}, 1, "no cable is plugged in"},
           {{"cable-unplug", "now"}, 2, "cable-unplug"},
           {{"resolver", "Wi-Fi"}, 2, "resolver"},
       }) {
    Outcome o = ctl(c.args);
    EXPECT_EQ(o.status, c.status) << c.args[0] << " " << c.args.size();
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  }
  EXPECT_EQ(ctl({"diff"}).status, 0);  // nothing refused changed the Mac
}

TEST_F(CtlProgram, WifiJoinWhileATunnelRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "the engine refuses to run without root, as on macOS";
  std::string nameFile = dir.path() + "/name";
  pid_t engine = test::startBinary(dir.path(), "amneziawg-go", {"-f", "utun"},
                                   {"WG_TUN_NAME_FILE=" + nameFile, "SIMMAC_ENGINE_SOCKET_DIR=" + dir.path()});
  ASSERT_TRUE(test::waitForFile(nameFile));
  ASSERT_EQ(tool("ifconfig", {"utun4", "inet", "10.8.0.2/32", "10.8.0.2", "alias"}).status, 0);
  for (auto args : std::vector<std::vector<std::string>>{
           {"-n", "add", "-inet", "-host", "203.0.113.10", "192.168.1.1"},
           {"-n", "add", "-inet", "0.0.0.0/1", "-interface", "utun4"},
           {"-n", "add", "-inet", "128.0.0.0/1", "-interface", "utun4"}})
    ASSERT_EQ(tool("route", args).err, "") << args[4];
  std::string connected = saveState("connected.json");
  ASSERT_EQ(ctl({"diff", connected}).status, 0);

  Outcome joined = ctl({"wifi-join", scenarioFile("cafe-wifi"), "--interface-down"});
  ASSERT_EQ(joined.status, 0) << joined.err;
  std::string table = tool("netstat", {"-rn", "-f", "inet"}).out;
  EXPECT_EQ(table.find("192.168.1."), std::string::npos) << table;
  EXPECT_NE(table.find("10.20.30.1 "), std::string::npos) << table;
  EXPECT_NE(tool("ifconfig", {"en0"}).out.find("inet 10.20.30.40 netmask 0xffffff00 broadcast 10.20.30.255"),
            std::string::npos);
  EXPECT_NE(tool("route", {"-n", "get", "1.1.1.1"}).out.find("interface: utun4"), std::string::npos);
  EXPECT_NE(tool("route", {"-n", "get", "203.0.113.10"}).out.find("interface: utun4"), std::string::npos);
  EXPECT_EQ(tool("curl", {"-s", "--interface", "en0", "http://192.0.2.80/"}).out, "198.51.100.99");
  EXPECT_EQ(::kill(engine, 0), 0);
  EXPECT_EQ(ctl({"get", "/engines/0/interface"}).out, "\"utun4\"\n");

  // Back home the Mac is as connected but for the host route the switch took.
  ASSERT_EQ(ctl({"wifi-join", scenarioFile("home-wifi"), "--interface-down"}).status, 0);
  Outcome back = ctl({"diff", connected});
  EXPECT_EQ(back.status, 1);
  EXPECT_EQ(back.out, "the simulated Mac differs from " + connected + ":\n" +
                          "- route 203.0.113.10 gateway 192.168.1.1 flags UGHS interface en0\n");

  ::kill(engine, SIGTERM);
  int status = 0;
  ::waitpid(engine, &status, 0);
  Outcome start = ctl({"diff"});
  EXPECT_EQ(start.status, 0) << start.out;
}

// wifi-join leaves the old network by its address unless told the interface
// went down; --keep-static, which asked for that before it was the
// default, still does. A route kept looks as before in route get, but
// carries nothing from an address the Mac no longer has.
TEST_F(CtlProgram, WifiJoinKeepsTheServersPinUnlessTheInterfaceWentDown) {
  struct Case {
    std::vector<std::string> options;
    bool kept;
  };
  for (const Case& c : std::vector<Case>{{{}, true}, {{"--keep-static"}, true}, {{"--interface-down"}, false}}) {
    const std::string name = c.options.empty() ? "no option" : c.options[0];
    loadScenario(dir.path(), test::scenario("home-wifi"));
    ASSERT_EQ(tool("route", {"-n", "add", "-inet", "-host", "203.0.113.10", "192.168.1.1"}).err, "");
    const std::string before = tool("route", {"-n", "get", "203.0.113.10"}).out;
    std::vector<std::string> join{"wifi-join", scenarioFile("same-router-wifi")};
    join.insert(join.end(), c.options.begin(), c.options.end());
    Outcome joined = ctl(join);
    ASSERT_EQ(joined.status, 0) << joined.err;

    const std::string table = tool("netstat", {"-rn", "-f", "inet"}).out;
    EXPECT_EQ(table.find("\n203.0.113.10       192.168.1.1        UGHS") != std::string::npos, c.kept) << name << table;
    EXPECT_EQ(table.find("192.168.1.23"), std::string::npos) << name;  // the old address shows nowhere
    auto probed = nlohmann::json::parse(ctl({"probe", "203.0.113.10", "--port", "51820"}).out);
    EXPECT_EQ(probed["delivered"], !c.kept) << name;
    EXPECT_FALSE(probed.contains("gateway_unreachable")) << name;
    if (!c.kept) continue;
    EXPECT_EQ(tool("route", {"-n", "get", "203.0.113.10"}).out, before) << name;
    EXPECT_EQ(probed["source_unavailable"], true) << name;
    EXPECT_EQ(probed["source"], "192.168.1.23") << name;
    auto routes = nlohmann::json::parse(ctl({"get", "/routes"}).out);
    auto pin = std::find_if(routes.begin(), routes.end(), [](const auto& r) { return r["destination"] == "203.0.113.10"; });
    ASSERT_NE(pin, routes.end());
    EXPECT_EQ((*pin)["source"], "192.168.1.23");
    EXPECT_EQ(std::count_if(routes.begin(), routes.end(), [](const auto& r) { return r.contains("source"); }), 1);
  }
}

// The moves through simmac-ctl, with an engine that stays alive (this test
// process stands in for it): its loss is dated at the move, not at the next
// tool run, and so is the handshake the helper's new host route brings.
TEST_F(CtlProgram, MovesDateTheEnginesLossAndReturn) {
  Mac mac = test::connectedMac();
  Engine e;
  e.pid = ::getpid();
  e.startTime = processStartTime(e.pid).value_or(0);
  e.interface = "utun4";
  e.listenPort = 51000;
  e.configured = true;
  e.configuredAtMs = nowMs() - 5000;
  e.peer = Peer{};
  e.peer->endpoint = "203.0.113.10:51820";
  mac.engines.push_back(e);
  loadScenario(dir.path(), mac);
  auto peer = [&] { return nlohmann::json::parse(ctl({"get", "/engines/0/peer"}).out); };
  ASSERT_GT(peer()["last_handshake"].get<std::int64_t>(), 0);
  ASSERT_EQ(peer()["lost_at_ms"], nullptr);

  std::int64_t before = nowMs();
  Outcome joined = ctl({"wifi-join", scenarioFile("cafe-wifi")});
  std::int64_t after = nowMs();
  ASSERT_EQ(joined.status, 0) << joined.err;
  ::usleep(20'000);
  std::int64_t lost = peer()["lost_at_ms"].get<std::int64_t>();
  EXPECT_GE(lost, before);
  EXPECT_LE(lost, after);
  EXPECT_NE(tool("route", {"-n", "get", "203.0.113.10"}).out.find("    gateway: 192.168.1.1\n  interface: en0\n"),
            std::string::npos);
  auto probed = nlohmann::json::parse(ctl({"probe", "203.0.113.10", "--port", "51820"}).out);
  EXPECT_EQ(probed["interface"], "en0");
  EXPECT_EQ(probed["gateway_unreachable"], true);
  EXPECT_EQ(probed["delivered"], false);

  ASSERT_EQ(tool("route", {"-n", "delete", "-inet", "-host", "203.0.113.10"}).err, "");
  ::usleep(20'000);
  EXPECT_EQ(peer()["lost_at_ms"].get<std::int64_t>(), lost);
  before = nowMs();
  ASSERT_EQ(tool("route", {"-n", "add", "-inet", "-host", "203.0.113.10", "10.20.30.1"}).err, "");
  after = nowMs();
  ::usleep(1'100'000);  // a later reading must not move the handshake
  auto back = peer();
  EXPECT_EQ(back["lost_at_ms"], nullptr);
  EXPECT_GE(back["last_handshake"].get<std::int64_t>(), before / 1000);
  EXPECT_LE(back["last_handshake"].get<std::int64_t>(), after / 1000);

  before = nowMs();
  ASSERT_EQ(ctl({"wifi-off"}).status, 0);
  after = nowMs();
  EXPECT_GE(peer()["lost_at_ms"].get<std::int64_t>(), before);
  EXPECT_LE(peer()["lost_at_ms"].get<std::int64_t>(), after);
  EXPECT_EQ(tool("route", {"-n", "get", "default"}).err, "route: writing to routing socket: not in table\n");
  EXPECT_EQ(ctl({"resolver"}).out, "{\n  \"servers\": [],\n  \"service\": null\n}\n");

  // Home again through a downed interface: the pinned route goes with the cafe.
  ASSERT_EQ(ctl({"wifi-join", scenarioFile("home-wifi")}).status, 0);
  EXPECT_EQ(tool("netstat", {"-rn", "-f", "inet"}).out.find("10.20.30.1"), std::string::npos);
  EXPECT_EQ(ctl({"resolver"}).out, "{\n  \"servers\": [\n    \"192.168.1.1\"\n  ],\n  \"service\": \"Wi-Fi\"\n}\n");
}

}  // namespace
}  // namespace simmac
