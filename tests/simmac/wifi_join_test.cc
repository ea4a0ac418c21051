// The Mac's Wi-Fi moving between networks, and comparing the Mac with a
// state saved earlier: the kernel drops every route on the interface with
// its old address and the new network's come, while tunnels, engines, DNS
// settings and pf live on; switching back restores the Mac.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "diff.h"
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
  EXPECT_EQ(mac.publicIPv4, to.publicIPv4);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, JoinNetwork,
                         testing::Values(NetworkSwitch{"home-wifi", "cafe-wifi"}, NetworkSwitch{"cafe-wifi", "home-wifi"},
                                         NetworkSwitch{"outside-ipv6", "cafe-wifi"},  // the IPv6 route leaves with en0's network
                                         NetworkSwitch{"cafe-wifi", "outside-ipv6"},  // and comes with the new one
                                         NetworkSwitch{"home-wifi", "endpoint-route-cloned"}));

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
  ASSERT_EQ(joinNetwork(mac, cafe), std::nullopt);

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

  Outcome joined = ctl({"wifi-join", scenarioFile("cafe-wifi")});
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
  ASSERT_EQ(ctl({"wifi-join", scenarioFile("home-wifi")}).status, 0);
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

}  // namespace
}  // namespace simmac
