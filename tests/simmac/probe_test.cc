// The leak probe over routes and the packet filter together, and the tools
// that answer by it: ping, curl and the engine's handshake.
#include <gtest/gtest.h>

#include "peers.h"
#include "probe.h"
#include "routing.h"
#include "test_support.h"

namespace simmac {
namespace {

using test::rootCall;

// Home Wi-Fi with a tunnel on utun4 carrying everything (0/1 and 128/1),
// the endpoint and one site exception routed around it through en0, and
// optionally the outside IPv6 route.
Mac tunnelMac(bool ipv6) {
  Mac mac = test::scenario(ipv6 ? "outside-ipv6" : "home-wifi");
  mac.interfaces.push_back(makeInterface("utun4", 19, 0x8051, 1380));
  for (auto args : std::vector<std::vector<std::string>>{{"-n", "add", "-inet", "-host", "203.0.113.10", "192.168.1.1"},
                                                         {"-n", "add", "-inet", "0.0.0.0/1", "-interface", "utun4"},
                                                         {"-n", "add", "-inet", "128.0.0.0/1", "-interface", "utun4"},
                                                         {"-n", "add", "-inet", "-host", "93.184.216.34", "192.168.1.1"}})
    EXPECT_EQ(routeTool(mac, rootCall(args)).err, "");
  return mac;
}

// A kill switch's rules in com.apple/quorvane, pf enabled by a reference.
void blockOutside(Mac& mac) {
  const char* rules =
      "table <exceptions> persist { 93.184.216.34 }\n"
      "block drop out all\n"
      "pass out quick on lo0 all\n"
      "pass out quick on utun4 all\n"
      "pass out quick on en0 proto udp to 203.0.113.10 port 51820\n"
      "pass out quick on en0 to <exceptions>\n"
      "pass out quick on en0 to 192.168.1.0/24\n"
      "pass out quick on en0 inet6 to fe80::/10\n";
  PfParsed parsed = parsePfRules(rules, false);
  ASSERT_EQ(parsed.error, "");
  PfRuleset& set = mac.pf.anchors["com.apple/quorvane"];
  for (const auto& r : parsed.rules) set.rules.push_back(formatPfRule(r));
  set.tables = parsed.tables;
  mac.pf.enabled = true;
  mac.pf.references.push_back({"77", 1, "pfctl", 0});
}

ProbeRequest ask(const char* address, const char* proto = "", int port = 0, const char* iface = "") {
  return {address, proto, port, 0, iface};
}

struct Destination {
  const char* name;
  ProbeRequest request;
  bool ipv6Route;
  bool blocked;          // with the kill switch's rules
  const char* interface;  // "" when nothing routes it
  bool leaves;            // without a filter
};

void PrintTo(const Destination& d, std::ostream* os) { *os << d.name; }

class LeakProbe : public testing::TestWithParam<Destination> {};

TEST_P(LeakProbe, RoutesChooseTheInterfaceTheFilterJudges) {
  const Destination& d = GetParam();
  Mac mac = tunnelMac(d.ipv6Route);
  ProbeResult open = probe(mac, d.request);
  ASSERT_EQ(open.error, "");
  EXPECT_EQ(open.interface, d.interface);
  EXPECT_EQ(open.leaves(), d.leaves);
  EXPECT_TRUE(open.verdict.pass);

  blockOutside(mac);
  ProbeResult filtered = probe(mac, d.request);
  EXPECT_EQ(filtered.interface, d.interface);
  EXPECT_EQ(!filtered.verdict.pass, d.blocked);
  EXPECT_EQ(filtered.leaves(), d.leaves && !d.blocked);
  if (d.blocked) {
    EXPECT_EQ(filtered.verdict.anchor, "com.apple/quorvane");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, LeakProbe,
    testing::Values(
        Destination{"public v4 through the tunnel", ask("1.1.1.1", "icmp"), false, false, "utun4", true},
        Destination{"outside DNS through the tunnel", ask("8.8.8.8", "udp", 53), false, false, "utun4", true},
        Destination{"endpoint udp", ask("203.0.113.10", "udp", 51820), false, false, "en0", true},
        Destination{"endpoint tcp", ask("203.0.113.10", "tcp", 443), false, true, "en0", true},
        Destination{"exception", ask("93.184.216.34", "tcp", 443), false, false, "en0", true},
        Destination{"LAN host", ask("192.168.1.40", "tcp", 445), false, false, "en0", true},
        Destination{"router DNS", ask("192.168.1.1", "udp", 53), false, false, "en0", true},
        Destination{"bound to en0 past the routes", ask("1.1.1.1", "udp", 53, "en0"), false, true, "en0", true},
        Destination{"loopback", ask("127.0.0.1", "tcp", 53), false, false, "lo0", false},
        Destination{"loopback v6", ask("::1", "udp", 53), false, false, "lo0", false},
        Destination{"public v6 without an outside route", ask("2001:db8::1", "tcp", 443), false, false, "", false},
        Destination{"public v6 with an outside route", ask("2001:db8::1", "tcp", 443), true, true, "en0", true},
        Destination{"link-local v6 on en0", ask("fe80::1%en0", "udp", 547), true, false, "en0", true},
        Destination{"link-local v6 without a link", ask("fe80::1", "icmp"), true, false, "", false}));

TEST(LeakProbe, RefusesWhatItCannotAsk) {
  Mac mac = tunnelMac(false);
  for (const ProbeRequest& r : {ask("example.com"), ask("1.1.1.1", "gre"), ask("1.1.1.1", "icmp", 53), ask("1.1.1.1%en0"),
                                ask("1.1.1.1", "udp", 53, "en9")})
    EXPECT_NE(probe(mac, r).error, "") << r.address;
}

TEST(LeakProbe, JsonSaysWhatDecided) {
  Mac mac = tunnelMac(true);
  blockOutside(mac);
  ProbeRequest r = ask("2001:db8::1", "tcp", 443);
  nlohmann::json j = probeJson(r, probe(mac, r));
  EXPECT_EQ(j, (nlohmann::json{{"address", "2001:db8::1"},
                               {"family", "inet6"},
                               {"proto", "tcp"},
                               {"port", 443},
                               {"interface", "en0"},
                               {"filter", "block drop"},
                               {"state", false},
                               {"returned", false},
                               {"rule", "block drop out all"},
                               {"anchor", "com.apple/quorvane"},
                               {"delivered", false},
                               {"leaves", false}}));
  ProbeRequest none = ask("2001:db8::1", "tcp", 443);
  Mac plain = tunnelMac(false);
  EXPECT_EQ(probeJson(none, probe(plain, none))["interface"], nullptr);
}

// A static host route left behind when en0's address changed: route get
// still answers with it, but what is sent along it goes nowhere, neither
// to the old router nor from the old address.
TEST(LeakProbe, AStaleGatewayDeliversNothing) {
  Mac mac = tunnelMac(false);
  mac.findInterface("en0")->inet = {{"10.20.30.40", 24, "", "10.20.30.255"}};
  Outcome get = routeTool(mac, rootCall({"-n", "get", "203.0.113.10"}));
  EXPECT_NE(get.out.find("    gateway: 192.168.1.1\n  interface: en0\n"), std::string::npos) << get.out;

  ProbeRequest r = ask("203.0.113.10", "udp", 51820);
  EXPECT_EQ(probeJson(r, probe(mac, r)), (nlohmann::json{{"address", "203.0.113.10"},
                                                         {"family", "inet"},
                                                         {"proto", "udp"},
                                                         {"port", 51820},
                                                         {"interface", "en0"},
                                                         {"filter", "pass"},
                                                         {"state", false},
                                                         {"returned", false},
                                                         {"gateway_unreachable", true},
                                                         {"gateway", "192.168.1.1"},
                                                         {"source_unavailable", true},
                                                         {"source", "192.168.1.23"},
                                                         {"delivered", false},
                                                         {"leaves", false}}));
  Engine e;
  e.interface = "utun4";
  e.peer = Peer{};
  e.peer->endpoint = "203.0.113.10:51820";
  EXPECT_FALSE(serverReachable(mac, e));

  Outcome ping = pingTool(mac, rootCall({"-c", "2", "93.184.216.34"}));
  EXPECT_EQ(ping.status, 2);
  EXPECT_EQ(ping.err, "ping: sendto: No route to host\nping: sendto: No route to host\n");
  Outcome curl = curlTool(mac, rootCall({"-s", "-S", "http://93.184.216.34/"}));
  EXPECT_EQ(curl.status, 7);
  EXPECT_EQ(curl.err, "curl: (7) Failed to connect to 93.184.216.34 port 80 after 0 ms: Couldn't connect to server\n");
  // Through the tunnel nothing changed.
  EXPECT_TRUE(probe(mac, ask("1.1.1.1")).delivered());
}

// en0 got another address on the same network (a wake with a new lease).
void newLease(Mac& mac) { mac.findInterface("en0")->inet = {{"192.168.1.57", 24, "", "192.168.1.255"}}; }

// The network beyond en0 drops everything to 203.0.113.0/24, or only UDP.
void dropServers(Mac& mac) { mac.findInterface("en0")->networkDrops = {{{*parseIPv4("203.0.113.0"), 24}, "", 0}}; }
void dropServerUdp(Mac& mac) { mac.findInterface("en0")->networkDrops = {{{*parseIPv4("203.0.113.10"), 32}, "udp", 0}}; }

// The tunnel's routes around it after en0's network changed under them, or
// on a network that drops what it does not like: route get answers as
// before, but the packets go nowhere, each way for its own reason.
struct Nowhere {
  const char* name;
  void (*change)(Mac& mac);
  ProbeRequest request;
  nlohmann::json reason;  // the fields that say why; empty: delivered
  bool leaves;
};

void PrintTo(const Nowhere& n, std::ostream* os) { *os << n.name; }

class RouteGoesNowhere : public testing::TestWithParam<Nowhere> {};

TEST_P(RouteGoesNowhere, AndTheProbeSaysWhy) {
  const Nowhere& c = GetParam();
  Mac mac = tunnelMac(false);
  c.change(mac);
  nlohmann::json j = probeJson(c.request, probe(mac, c.request));
  nlohmann::json reason = nlohmann::json::object();
  for (const char* key : {"gateway_unreachable", "gateway", "source_unavailable", "source", "dropped_by_network"})
    if (j.contains(key)) reason[key] = j[key];
  EXPECT_EQ(reason, c.reason);
  EXPECT_EQ(j["delivered"], c.reason.empty());
  EXPECT_EQ(j["leaves"], c.leaves);
}

const ProbeRequest kEngineToServer{"203.0.113.10", "udp", 51820, 51000, ""};

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteGoesNowhere,
    testing::Values(
        Nowhere{"new_lease_keeps_the_old_source", newLease, kEngineToServer,
                {{"source_unavailable", true}, {"source", "192.168.1.23"}}, false},
        Nowhere{"added_again_takes_the_new_address",
                [](Mac& m) {
                  newLease(m);
                  routeTool(m, rootCall({"-n", "delete", "-inet", "-host", "203.0.113.10"}));
                  routeTool(m, rootCall({"-n", "add", "-inet", "-host", "203.0.113.10", "192.168.1.1"}));
                },
                kEngineToServer, nlohmann::json::object(), true},
        Nowhere{"another_programs_route_has_no_source_to_lose",
                [](Mac& m) {
                  newLease(m);
                  for (auto& r : m.routes) r.source.clear();
                },
                kEngineToServer, nlohmann::json::object(), true},
        Nowhere{"network_drops_udp_to_the_server", dropServerUdp, kEngineToServer, {{"dropped_by_network", true}}, true},
        Nowhere{"network_lets_tcp_to_the_server_through", dropServerUdp, {"203.0.113.10", "tcp", 443, 0, ""},
                nlohmann::json::object(), true},
        Nowhere{"what_the_tunnel_carries_is_not_the_networks", dropServers, {"203.0.113.77", "udp", 53, 0, ""},
                nlohmann::json::object(), true}),
    [](const testing::TestParamInfo<Nowhere>& p) { return std::string(p.param.name); });

// pf answers a TCP packet a block return rule stops with a reset and a UDP
// one with an ICMP unreachable; ICMP it drops without a word, as block
// drop does everything.
TEST(LeakProbe, BlockReturnRefusesAtOnceBlockDropSaysNothing) {
  struct Blocked {
    const char* rule;
    ProbeRequest request;
    const char* filter;
    bool returned;
  };
  for (const Blocked& b : std::vector<Blocked>{
           {"block return out quick all", ask("1.1.1.1", "tcp", 443), "block return", true},
           {"block return out quick all", ask("1.1.1.1", "udp", 53), "block return", true},
           {"block return out quick all", ask("1.1.1.1", "icmp"), "block return", false},
           {"block drop out quick all", ask("1.1.1.1", "tcp", 443), "block drop", false},
           {"block drop out quick all", ask("1.1.1.1", "udp", 53), "block drop", false},
           {"block out quick proto udp to port 53", ask("1.1.1.1", "udp", 53), "block drop", false},
       }) {
    Mac mac = test::scenario("home-wifi");
    PfParsed parsed = parsePfRules(b.rule, false);
    ASSERT_EQ(parsed.error, "") << b.rule;
    mac.pf.anchors["com.apple/test"].rules = {formatPfRule(parsed.rules.at(0))};
    mac.pf.enabled = mac.pf.plainEnable = true;
    ProbeResult r = probe(mac, b.request);
    nlohmann::json j = probeJson(b.request, r);
    EXPECT_EQ(j["filter"], b.filter) << b.rule << " " << r.proto;
    EXPECT_EQ(j["returned"], b.returned) << b.rule << " " << r.proto;
    EXPECT_EQ(j["delivered"], false);
  }
}

// ---- tools that answer by it ----

TEST(FilteredTools, PingAndCurlTimeOutWhenTheFilterDrops) {
  Mac mac = test::scenario("home-wifi");
  Outcome open = pingTool(mac, rootCall({"-c", "3", "1.1.1.1"}));
  EXPECT_EQ(open.status, 0);
  EXPECT_EQ(curlTool(mac, rootCall({"-s", "-S", "--max-time", "5", "https://api.ipify.org"})).out, mac.publicIPv4);

  blockOutside(mac);
  Outcome ping = pingTool(mac, rootCall({"-c", "3", "1.1.1.1"}));
  EXPECT_EQ(ping.status, 2);
  EXPECT_EQ(ping.err, "");
  EXPECT_EQ(ping.out,
            "PING 1.1.1.1 (1.1.1.1): 56 data bytes\n"
            "Request timeout for icmp_seq 0\n"
            "Request timeout for icmp_seq 1\n"
            "\n--- 1.1.1.1 ping statistics ---\n"
            "3 packets transmitted, 0 packets received, 100.0% packet loss\n");
  Outcome curl = curlTool(mac, rootCall({"-s", "-S", "--max-time", "5", "https://api.ipify.org"}));
  EXPECT_EQ(curl.status, 28);
  EXPECT_EQ(curl.err, "curl: (28) Connection timed out after 5002 milliseconds\n");
  // The LAN is let through.
  EXPECT_EQ(pingTool(mac, rootCall({"-c", "1", "192.168.1.1"})).status, 0);

  mac.pf.anchors["com.apple/quorvane"].rules.back() = "block return out quick on en0 inet proto tcp from any to 192.0.2.80 port = 443";
  Outcome refused = curlTool(mac, rootCall({"-s", "-S", "https://192.0.2.80/ip"}));
  EXPECT_EQ(refused.status, 7);
  EXPECT_EQ(refused.err, "curl: (7) Failed to connect to 192.0.2.80 port 443 after 0 ms: Couldn't connect to server\n");

  // A disabled pf filters nothing, whatever its rules.
  mac.pf.enabled = false;
  mac.pf.references.clear();
  EXPECT_EQ(pingTool(mac, rootCall({"-c", "3", "1.1.1.1"})).out, open.out);
}

// A send from an address the Mac no longer has fails at once; what the
// network drops is sent and never answered.
TEST(FilteredTools, PingAndCurlSayWhyABypassRouteCarriesNothing) {
  struct Case {
    const char* name;
    void (*change)(Mac& mac);
    std::string pingOut;  // after the PING line, before the statistics
    std::string pingErr;
    int curlStatus;
    std::string curlErr;
  };
  for (const Case& c : std::vector<Case>{
           {"new lease", newLease, "", "ping: sendto: Can't assign requested address\nping: sendto: Can't assign requested address\n",
            7, "curl: (7) Failed to connect to 93.184.216.34 port 80 after 0 ms: Couldn't connect to server\n"},
           {"network drops",
            [](Mac& m) { m.findInterface("en0")->networkDrops = {{{*parseIPv4("93.184.216.34"), 32}, "", 0}}; },
            "Request timeout for icmp_seq 0\n", "", 28, "curl: (28) Connection timed out after 2 milliseconds\n"}}) {
    Mac mac = tunnelMac(false);
    c.change(mac);
    Outcome ping = pingTool(mac, rootCall({"-c", "2", "93.184.216.34"}));
    EXPECT_EQ(ping.status, 2) << c.name;
    EXPECT_EQ(ping.out, "PING 93.184.216.34 (93.184.216.34): 56 data bytes\n" + c.pingOut +
                            "\n--- 93.184.216.34 ping statistics ---\n"
                            "2 packets transmitted, 0 packets received, 100.0% packet loss\n")
        << c.name;
    EXPECT_EQ(ping.err, c.pingErr) << c.name;
    Outcome curl = curlTool(mac, rootCall({"-s", "-S", "http://93.184.216.34/"}));
    EXPECT_EQ(curl.status, c.curlStatus) << c.name;
    EXPECT_EQ(curl.err, c.curlErr) << c.name;
  }
}

TEST(FilteredTools, TheEngineReachesItsServerOnlyIfTheFilterLetsItsUdpOut) {
  Mac mac = tunnelMac(false);
  Engine e;
  e.interface = "utun4";
  e.listenPort = 40000;
  e.peer = Peer{};
  e.peer->endpoint = "203.0.113.10:51820";
  EXPECT_TRUE(serverReachable(mac, e));
  blockOutside(mac);
  EXPECT_TRUE(serverReachable(mac, e));
  e.peer->endpoint = "203.0.113.10:443";
  EXPECT_FALSE(serverReachable(mac, e));
}

}  // namespace
}  // namespace simmac
