// Every shipped scenario loads, and each gives the Mac it promises: later
// tests trust a scenario's name, so what it is named for must be true.
#include <gtest/gtest.h>

#include <filesystem>

#include "scenario.h"
#include "driver.h"
#include "network_moves.h"
#include "probe.h"
#include "test_support.h"

namespace simmac {
namespace {

using test::rootCall;

TEST(Scenarios, EveryFileLoads) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::scenarioDir())) {
    if (entry.path().extension() != ".json") continue;
    ++count;
    EXPECT_NO_THROW(scenarioFromFile(entry.path().string())) << entry.path();
  }
  EXPECT_GE(count, 10);
}

struct Promise {
  const char* scenario;
  ToolFunction tool;
  std::vector<std::string> args;
  int status;
  std::string text;  // found in standard output and error together
};

void PrintTo(const Promise& p, std::ostream* os) { *os << p.scenario << ": " << test::printable(p.text); }

class ScenarioPromise : public testing::TestWithParam<Promise> {};

TEST_P(ScenarioPromise, Holds) {
  Mac mac = test::scenario(GetParam().scenario);
  Outcome o = GetParam().tool(mac, rootCall(GetParam().args));
  EXPECT_EQ(o.status, GetParam().status);
  EXPECT_NE((o.err + o.out).find(GetParam().text), std::string::npos) << o.err << o.out;
}

const std::vector<std::string> kRouteToServer{"-n", "get", "-inet", "203.0.113.10"};
const std::vector<std::string> kRouteToTunnelServer{"-n", "get", "-inet", "10.8.0.1"};
const std::vector<std::string> kRouteIPv6{"-n", "get", "-inet6", "2606:4700:4700::1111"};
const std::vector<std::string> kTable{"-rn", "-f", "inet"};
const std::vector<std::string> kOrder{"-listnetworkserviceorder"};

INSTANTIATE_TEST_SUITE_P(
    Files, ScenarioPromise,
    testing::Values(
        Promise{"home-wifi", routeTool, kRouteToServer, 0, "    gateway: 192.168.1.1\n  interface: en0\n"},
        Promise{"home-wifi", routeTool, kRouteToTunnelServer, 0, "destination: default\n"},
        Promise{"home-wifi", routeTool, kRouteIPv6, 0, "not in table"},
        Promise{"home-wifi", networksetupTool, {"-getdnsservers", "Wi-Fi"}, 0, "192.168.1.1\n"},
        Promise{"cafe-wifi", routeTool, kRouteToServer, 0, "    gateway: 10.20.30.1\n  interface: en0\n"},
        Promise{"cafe-wifi", curlTool, {"-s", "--interface", "en0", "http://192.0.2.80/"}, 0, "198.51.100.99"},
        Promise{"other-vpn", routeTool, kRouteToServer, 0, "  interface: utun3\n"},
        Promise{"half-default-routes", netstatTool, kTable, 0, "\n0/1 "},
        Promise{"half-default-routes", netstatTool, kTable, 0, "\n128.0/1 "},
        Promise{"half-default-routes", routeTool, kRouteToServer, 0, "destination: 203.0.113.10\n"},
        Promise{"half-default-routes", routeTool, kRouteToTunnelServer, 0, "destination: default\n"},
        Promise{"outside-ipv6", routeTool, kRouteIPv6, 0, "  interface: en0\n"},
        Promise{"subnet-collision", routeTool, kRouteToTunnelServer, 0, "destination: 10.8.0.0\n"},
        Promise{"no-dns", networksetupTool, {"-getdnsservers", "Wi-Fi"}, 0, "There aren't any DNS Servers set on Wi-Fi.\n"},
        Promise{"service-name-parenthesis", networksetupTool, kOrder, 0,
                "(1) Wi-Fi (Office) 5 GHz\n(Hardware Port: Wi-Fi, Device: en0)\n"},
        Promise{"service-name-cr", networksetupTool, kOrder, 0, "(1) Wi-Fi\r\n(Hardware Port: Wi-Fi, Device: en0)\n"},
        Promise{"service-name-cr", networksetupTool, {"-getdnsservers", "Wi-Fi"}, 4, "Wi-Fi is not a recognized"},
        Promise{"endpoint-route-existing", routeTool, kRouteToServer, 0, "destination: 203.0.113.10\n"},
        Promise{"endpoint-route-cloned", routeTool, kRouteToServer, 0, "<UP,GATEWAY,HOST,DONE,WASCLONED,PROTO3,GLOBAL>"},
        Promise{"office-ethernet", routeTool, {"-n", "get", "default"}, 0, "    gateway: 10.60.0.1\n  interface: en5\n"},
        Promise{"office-ethernet", routeTool, {"-n", "get", "192.168.1.40"}, 0, "  interface: en0\n"},
        Promise{"office-ethernet", netstatTool, kTable, 0, "\ndefault            192.168.1.1        UGScIg                en0 "},
        Promise{"office-ethernet", networksetupTool, kOrder, 0,
                "(1) USB 10/100/1000 LAN\n(Hardware Port: USB 10/100/1000 LAN, Device: en5)\n\n(2) Wi-Fi\n"},
        Promise{"office-ethernet", networksetupTool, {"-getdnsservers", "USB 10/100/1000 LAN"}, 0,
                "There aren't any DNS Servers set on USB 10/100/1000 LAN.\n"},
        Promise{"office-ethernet", curlTool, {"-s", "http://192.0.2.80/"}, 0, "198.51.100.160"},
        Promise{"hotel-wifi", routeTool, kRouteToTunnelServer, 0, "destination: 10.8.0.0\n       mask: 255.255.0.0\n"},
        Promise{"hotel-wifi", routeTool, kRouteToServer, 0, "    gateway: 10.8.0.254\n  interface: en0\n"},
        Promise{"hotel-wifi", curlTool, {"-s", "--interface", "en0", "http://192.0.2.80/"}, 0, "198.51.100.140"},
        Promise{"home-wifi-new-lease", routeTool, kRouteToServer, 0, "    gateway: 192.168.1.1\n  interface: en0\n"},
        Promise{"home-wifi-new-lease", ifconfigTool, {"en0"}, 0, "\tinet 192.168.1.57 netmask 0xffffff00 broadcast 192.168.1.255\n"},
        Promise{"home-wifi-new-lease", curlTool, {"-s", "--interface", "en0", "http://192.0.2.80/"}, 0, "198.51.100.23"},
        Promise{"same-router-wifi", routeTool, kRouteToServer, 0, "    gateway: 192.168.1.1\n  interface: en0\n"},
        Promise{"same-router-wifi", ifconfigTool, {"en0"}, 0, "\tinet 192.168.1.140 netmask 0xffffff00 broadcast 192.168.1.255\n"},
        Promise{"same-router-wifi", netstatTool, kTable, 0, "\n192.168.1.1        5c:e9:31:a:77:12   UHLWIir"},
        Promise{"same-router-wifi", curlTool, {"-s", "--interface", "en0", "http://192.0.2.80/"}, 0, "198.51.100.201"},
        Promise{"filtered-wifi", routeTool, kRouteToServer, 0, "    gateway: 10.77.0.1\n  interface: en0\n"},
        Promise{"filtered-wifi", pingTool, {"-c", "1", "203.0.113.10"}, 0, "1 packets received"},
        Promise{"filtered-wifi", curlTool, {"-s", "http://203.0.113.10/"}, 0, "198.51.100.177"},
        Promise{"disabled-service", networksetupTool, kOrder, 0,
                "(*) Home Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n\n(2) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n"},
        Promise{"disabled-service", networksetupTool, {"-getdnsservers", "Home Wi-Fi"}, 0, "10.0.0.53\n"},
        Promise{"disabled-service", networksetupTool, {"-getdnsservers", "*Home Wi-Fi"}, 4,
                "*Home Wi-Fi is not a recognized network service.\n** Error: The parameters were not valid.\n"}));

TEST(Scenarios, KnobsDifferFromHome) {
  EXPECT_FALSE(test::scenario("unreachable-server").server.answers);
  EXPECT_GT(test::scenario("stale-handshake").server.staleAgeSeconds, 0);
  EXPECT_GT(test::scenario("slow-handshake").server.handshakeDelayMs, 0);
  EXPECT_FALSE(test::scenario("silent-engine").engine.namesInterface);
  EXPECT_TRUE(test::scenario("awg-refuses").awgRefuses);
  Mac filtered = test::scenario("filtered-wifi");
  EXPECT_TRUE(probe(filtered, {"203.0.113.10", "udp", 51820, 0, ""}).droppedByNetwork);
  EXPECT_FALSE(probe(filtered, {"203.0.113.10", "tcp", 443, 0, ""}).droppedByNetwork);
  EXPECT_EQ(resolverServers(test::scenario("same-router-wifi")), std::vector<std::string>{"192.168.1.1"});
  EXPECT_EQ(test::scenario("same-router-wifi").findService("Wi-Fi")->dhcpDns,
            (std::vector<std::string>{"192.0.2.53", "192.0.2.54"}));
}

// macOS goes by the first enabled service of an interface; a disabled one
// before it on the same device changes nothing but what networksetup lists,
// and setting its DNS servers leaves the ones asked alone.
TEST(Scenarios, ADisabledServiceIsNeverTheOneInUse) {
  Mac mac = test::scenario("disabled-service");
  ASSERT_FALSE(mac.services[0].enabled);
  ASSERT_EQ(mac.services[0].device, mac.services[1].device);
  EXPECT_EQ(primaryService(mac)->name, "Wi-Fi");
  EXPECT_EQ(wifiService(mac)->name, "Wi-Fi");
  EXPECT_EQ(resolverServers(mac), std::vector<std::string>{"192.168.1.1"});
  ASSERT_EQ(networksetupTool(mac, rootCall({"-setdnsservers", "Home Wi-Fi", "10.8.0.1"})).status, 0);
  EXPECT_EQ(mac.services[0].dns, std::vector<std::string>{"10.8.0.1"});
  EXPECT_EQ(resolverServers(mac), std::vector<std::string>{"192.168.1.1"});
  ASSERT_EQ(networksetupTool(mac, rootCall({"-setdnsservers", "Wi-Fi", "10.8.0.1"})).status, 0);
  EXPECT_EQ(resolverServers(mac), std::vector<std::string>{"10.8.0.1"});
}

TEST(Scenarios, ExtendsMergesAndAppends) {
  std::string base = test::scenarioDir();
  Mac mac = scenarioFromText(R"({"extends": "home-wifi.json", "server": {"answers": false},
                                 "routes+": [{"destination": "8.8.8.8", "gateway": "192.168.1.1",
                                              "flags": "UGHS", "interface": "en0"}]})",
                             base);
  Mac home = test::scenario("home-wifi");
  EXPECT_FALSE(mac.server.answers);
  EXPECT_EQ(mac.server.handshakeDelayMs, home.server.handshakeDelayMs);  // merged, not replaced
  EXPECT_EQ(mac.routes.size(), home.routes.size() + 1);
  EXPECT_THROW(scenarioFromText(R"({"extends": "home-wifi.json", "servr": {}})", base), std::runtime_error);
}

}  // namespace
}  // namespace simmac
