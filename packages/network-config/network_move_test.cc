#include "network-config/network_move.h"

#include <gtest/gtest.h>

#include "network-config/scripted_runner.h"

namespace qv {
namespace network_move_test {

using testing::Argv;
using testing::Journal;
using testing::netstat;
using testing::ScriptedRunner;
using testing::Step;

const std::string kDNS = "10.8.0.1";
const std::string kMetrics =
    " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
    "       0         0         0         0         0         0      1500         0 \n";

// What "route -n get -inet target" prints for a route; no gateway line for
// a route of the link or of an interface.
Step routeGet(const std::string& target, const std::string& destination, const std::string& gateway,
              const std::string& interface, const std::string& mask = "") {
  std::string out = "   route to: " + target + "\ndestination: " + destination + "\n";
  if (!mask.empty()) out += "       mask: " + mask + "\n";
  if (!gateway.empty()) out += "    gateway: " + gateway + "\n";
  out += "  interface: " + interface + "\n      flags: <UP,GATEWAY,HOST,DONE,STATIC>\n" + kMetrics;
  return {{"/sbin/route", "-n", "get", "-inet", target}, out};
}
Step noRoute(const std::string& target) { return {{"/sbin/route", "-n", "get", "-inet", target}, ""}; }
Step defaultVia(const std::string& gateway, const std::string& interface) {
  return routeGet("default", "default", gateway, interface, "default");
}
// ifconfig's listing of an interface with one IPv4 address, or none.
Step ifconfig(const std::string& iface, const std::string& address) {
  std::string out = iface + ": flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n";
  if (!address.empty()) out += "\tinet " + address + " netmask 0xffffff00 broadcast 255.255.255.255\n";
  return {{"/sbin/ifconfig", iface}, out + "\tstatus: active\n"};
}
// The server caught by our /1 half: netstat's 0/1 shows as default there.
Step serverInTunnel() { return routeGet("203.0.113.10", "default", "", "utun4", "128.0.0.0"); }

// Everything a connect on home Wi-Fi recorded, one exception included.
Snapshot connectedHome() {
  Snapshot s = testing::homeWifiSnapshot();
  s.RouteEndpoint = s.RouteLow = s.RouteHigh = s.DNSChanged = true;
  s.BypassRoutes = std::vector<std::string>{"93.184.216.34"};
  s.PhysicalAddress = "192.168.1.20";
  return s;
}

TEST(LookNetwork, TellsAMoveFromTheSameNetwork) {
  using Kind = NetworkLook::Kind;
  struct Case {
    std::string name;
    std::vector<Step> script;
    Kind want;
    bool existing = false;  // the server's host route was somebody's before connecting
  };
  const Step ours = routeGet("203.0.113.10", "203.0.113.10", "192.168.1.1", "en0");
  const Step home = ifconfig("en0", "192.168.1.20");
  const Case cases[] = {
      {"home as at connect", {defaultVia("192.168.1.1", "en0"), home, ours}, Kind::same},
      {"no network at all", {noRoute("default")}, Kind::none},
      {"no address yet", {defaultVia("192.168.1.1", "en0"), ifconfig("en0", "")}, Kind::none},
      {"a cable became primary", {defaultVia("10.60.0.1", "en5"), ifconfig("en5", "10.60.0.20")}, Kind::moved},
      {"a new lease from the same router: the pins keep the old address",
       {defaultVia("192.168.1.1", "en0"), ifconfig("en0", "192.168.1.57")},
       Kind::moved},
      {"the server's route went with the old address (same router address)",
       {defaultVia("192.168.1.1", "en0"), home, serverInTunnel()},
       Kind::moved},
      {"another router", {defaultVia("10.20.30.1", "en0"), ifconfig("en0", "10.20.30.20")}, Kind::moved},
      {"another router on the same network", {defaultVia("192.168.1.254", "en0"), home}, Kind::moved},
      {"somebody's own host route to the server",
       {defaultVia("192.168.1.1", "en0"), home, routeGet("203.0.113.10", "203.0.113.10", "192.168.1.5", "en0"),
        routeGet("192.168.1.5", "192.168.1.5", "", "en0")},
       Kind::same,
       true},
      {"somebody's host route gone with the old network",
       {defaultVia("10.20.30.1", "en0"), ifconfig("en0", "10.20.30.20")},
       Kind::moved,
       true},
      {"a reply for the server that shows no route proves nothing",
       {defaultVia("192.168.1.1", "en0"), home, {{"/sbin/route", "-n", "get", "-inet", "203.0.113.10"}, "garbage\n"}},
       Kind::same},
  };
  for (const auto& c : cases) {
    Snapshot s = connectedHome();
    if (c.existing) {
      s.RouteEndpoint = false;
      s.EndpointRouteExisting = true;
      s.Gateway = "192.168.1.5";
    }
    ScriptedRunner tools(c.script);
    auto look = LookNetwork(s, tools.runner());
    ASSERT_TRUE(look) << c.name << ": " << look.error().text();
    EXPECT_EQ(look->kind, c.want) << c.name;
    EXPECT_EQ(tools.calls, tools.expected()) << c.name;
  }

  ScriptedRunner failing({{{"/sbin/route", "-n", "get", "-inet", "default"}, "usage", 64}});
  EXPECT_FALSE(LookNetwork(connectedHome(), failing.runner()));

  // A journal of an earlier version knows no address: the router alone
  // tells a move.
  Snapshot unknown = connectedHome();
  unknown.PhysicalAddress.clear();
  ScriptedRunner tools({defaultVia("192.168.1.1", "en0"), ifconfig("en0", "192.168.1.57"), ours});
  auto look = LookNetwork(unknown, tools.runner());
  ASSERT_TRUE(look);
  EXPECT_EQ(look->kind, Kind::same);
  EXPECT_EQ(look->PhysicalAddress, "192.168.1.57");
}

// The calls CheckMove makes on a network it accepts, en0 behind the cafe's
// router, with the answers of a network it accepts.
struct MoveScript {
  Step route6{{"/sbin/route", "-n", "get", "-inet6", "2606:4700:4700::1111"}, "", 0};
  Step tunnelNet = routeGet("10.8.0.1", "default", "", "utun4", "128.0.0.0");
  Step table = netstat("0/1                utun4              UScg            utun4       \n"
                       "default            10.20.30.1         UGScg             en0       \n"
                       "128.0/1            utun4              UScg            utun4       \n");
  Step order{{"/usr/sbin/networksetup", "-listnetworkserviceorder"},
             "An asterisk (*) denotes that a network service is disabled.\n"
             "(1) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n\n"
             "(2) USB 10/100/1000 LAN\n(Hardware Port: USB 10/100/1000 LAN, Device: en5)\n"};
  Step dns{{"/usr/sbin/networksetup", "-getdnsservers", "Wi-Fi"}, "10.8.0.1\n"};

  std::vector<Step> steps(int upTo = 5) const {
    std::vector<Step> all = {route6, tunnelNet, table, order, dns};
    all.resize(static_cast<std::size_t>(upTo));
    return all;
  }
};

TEST(CheckMove, RefusesWhatPreflightRefuses) {
  struct Case {
    std::string name;
    NetworkLook look;
    std::vector<Step> script;
    std::string refusal;
  };
  const NetworkLook cafe{NetworkLook::Kind::moved, "10.20.30.1", "en0", "10.20.30.20"};
  MoveScript m;
  MoveScript ipv6 = m;
  ipv6.route6.output = "destination: default\n    gateway: fe80::1%en0\n  interface: en0\n";
  MoveScript collides = m;
  collides.tunnelNet = routeGet("10.8.0.1", "10.8.0.0", "", "en0", "255.255.0.0");
  MoveScript otherVPN = m;
  otherVPN.table = netstat("0/1                utun4              UScg            utun4       \n"
                           "0/1                utun7              UScg            utun7       \n");
  MoveScript noService = m;
  noService.order.output = "(1) Thunderbolt Bridge\n(Hardware Port: Thunderbolt Bridge, Device: bridge0)\n";
  MoveScript oddDNS = m;
  oddDNS.dns.output = "** Error: something\n";
  const Case cases[] = {
      {"the default through another VPN",
       {NetworkLook::Kind::moved, "", "utun7", "10.9.0.2"},
       {},
       "маршрут к серверу проходит через другой VPN (utun7); отключите его в своём приложении и повторите подключение"},
      {"no gateway", {NetworkLook::Kind::moved, "", "en0", "169.254.3.4"}, {}, "нужен физический IPv4 gateway на en-интерфейсе"},
      {"not an en interface", {NetworkLook::Kind::moved, "10.0.0.1", "bridge0", "10.0.0.2"}, {}, "нужен физический IPv4 gateway на en-интерфейсе"},
      {"outside IPv6", cafe, ipv6.steps(1), "доступен внешний IPv6: защита от утечек ещё не проверена, подключение отменено"},
      {"the tunnel's network is local here", cafe, collides.steps(2), "VPN-подсеть конфликтует с локальной сетью или другим маршрутом"},
      {"another VPN's halves", cafe, otherVPN.steps(3), "маршруты /1 уже существуют; возможен другой VPN"},
      {"no service for the interface", cafe, noService.steps(4), "не найдена сетевая служба для физического интерфейса"},
      {"a DNS reply that is no listing", cafe, oddDNS.steps(5), "неожиданный вывод DNS; не меняем настройки"},
  };
  for (const auto& c : cases) {
    ScriptedRunner tools(c.script);
    auto check = CheckMove(connectedHome(), c.look, "10.8.0.1", false, tools.runner());
    ASSERT_TRUE(check) << c.name << ": " << check.error().text();
    EXPECT_EQ(check->refusal, c.refusal) << c.name;
    EXPECT_FALSE(check->network) << c.name;
    EXPECT_EQ(tools.calls, tools.expected()) << c.name;
  }
}

TEST(CheckMove, ReadsTheNewNetwork) {
  MoveScript m;
  // With the kill switch on, IPv6 beyond the link is blocked: no look at it.
  std::vector<Step> script = m.steps();
  script.erase(script.begin());
  ScriptedRunner tools(script);
  auto check = CheckMove(connectedHome(), {NetworkLook::Kind::moved, "10.20.30.1", "en0", "10.20.30.20"}, "10.8.0.1", true,
                         tools.runner());
  ASSERT_TRUE(check) << check.error().text();
  ASSERT_TRUE(check->network) << check->refusal;
  EXPECT_EQ(check->network->Gateway, "10.20.30.1");
  EXPECT_EQ(check->network->PhysicalAddress, "10.20.30.20");
  EXPECT_EQ(check->network->DNSService, "Wi-Fi");
  EXPECT_EQ(check->network->DNSBefore, (OptionalList{{"10.8.0.1"}}));
  EXPECT_EQ(tools.calls, tools.expected());

  // A tool that fails is no refusal.
  ScriptedRunner failing({m.route6, {m.tunnelNet.argv, "", 71}});
  EXPECT_FALSE(CheckMove(connectedHome(), {NetworkLook::Kind::moved, "10.20.30.1", "en0", "10.20.30.20"}, "10.8.0.1", false,
                         failing.runner()));
}

Step addHost(const std::string& ip, const std::string& gateway) {
  return {{"/sbin/route", "-n", "add", "-inet", "-host", ip, gateway}, "add host " + ip + ": gateway " + gateway + "\n"};
}
Step deleteHost(const std::string& ip, const std::string& gateway, const std::string& reason = "") {
  return {{"/sbin/route", "-n", "delete", "-inet", "-host", ip, gateway},
          "delete host " + ip + ": gateway " + gateway + (reason.empty() ? "" : ": " + reason) + "\n"};
}

// The network a move leads to; the Mac's address there follows from its
// router's (".20" on it), unless given.
NewNetwork network(std::string gateway, std::string interface, std::string service, OptionalList dns,
                   std::string rows, std::string address = "") {
  if (address.empty()) address = gateway.substr(0, gateway.rfind('.')) + ".20";
  return {std::move(gateway), std::move(interface), std::move(address), std::move(service), std::move(dns),
          netstat(std::move(rows)).output};
}

TEST(Repin, MovesThePinsAndJournalsEachChange) {
  struct Case {
    std::string name;
    Snapshot from;
    NewNetwork to;
    std::vector<Step> script;
    Snapshot want;
    int writes;
  };
  // The stale rows a kernel that only changed the address keeps.
  const std::string stale = "93.184.216.34      192.168.1.1        UGHS              en0       \n"
                            "203.0.113.10       192.168.1.1        UGHS              en0       \n";

  Snapshot cafe = connectedHome();
  cafe.Gateway = "10.20.30.1";
  cafe.PhysicalAddress = "10.20.30.20";
  cafe.BypassRoutes = std::vector<std::string>{};
  Snapshot wired = cafe;
  wired.Gateway = "10.60.0.1";
  wired.PhysicalInterface = "en5";
  wired.PhysicalAddress = "10.60.0.20";
  wired.DNSService = "USB 10/100/1000 LAN";
  wired.DNSBefore.reset();
  wired.EarlierDNS = {{"Wi-Fi", std::vector<std::string>{"8.8.8.8", "8.8.4.4"}}};
  Snapshot backHome = connectedHome();
  backHome.BypassRoutes = std::vector<std::string>{};
  backHome.EarlierDNS = {{"USB 10/100/1000 LAN", std::nullopt}};
  Snapshot userRoute = cafe;
  userRoute.RouteEndpoint = false;
  userRoute.EndpointRouteExisting = true;
  Snapshot newLease = connectedHome();
  newLease.PhysicalAddress = "192.168.1.57";
  newLease.BypassRoutes = std::vector<std::string>{};
  Snapshot userRouteFrom = connectedHome();
  userRouteFrom.RouteEndpoint = false;
  userRouteFrom.EndpointRouteExisting = true;

  const Case cases[] = {
      {"routes gone with the old address",
       connectedHome(),
       network("10.20.30.1", "en0", "Wi-Fi", std::vector<std::string>{kDNS}, ""),
       {addHost("203.0.113.10", "10.20.30.1")},
       cafe,
       4},  // bypass entry, server route, the new network, the server's new route
      {"routes left behind a router that is gone",
       connectedHome(),
       network("10.20.30.1", "en0", "Wi-Fi", std::vector<std::string>{kDNS}, stale),
       {deleteHost("93.184.216.34", "192.168.1.1"), deleteHost("203.0.113.10", "192.168.1.1"),
        addHost("203.0.113.10", "10.20.30.1")},
       cafe,
       4},
      {"a cable became primary: its service's DNS too, Wi-Fi's kept",
       cafe,
       network("10.60.0.1", "en5", "USB 10/100/1000 LAN", std::nullopt,
               "203.0.113.10       10.20.30.1         UGHS              en0       \n"),
       {deleteHost("203.0.113.10", "10.20.30.1"), addHost("203.0.113.10", "10.60.0.1"),
        {{"/usr/sbin/networksetup", "-setdnsservers", "USB 10/100/1000 LAN", kDNS}, ""}},
       wired,
       5},  // the old route, the new network, the new route, the service listed, then named
      {"back on Wi-Fi: its recorded servers taken back",
       [&] {
         Snapshot w = wired;
         w.DNSChanged = true;
         return w;
       }(),
       network("192.168.1.1", "en0", "Wi-Fi", std::vector<std::string>{kDNS}, ""),
       {addHost("203.0.113.10", "192.168.1.1")},
       backHome,
       4},
      {"a new lease from the same router: every pin made again",
       connectedHome(),
       network("192.168.1.1", "en0", "Wi-Fi", std::vector<std::string>{kDNS}, stale, "192.168.1.57"),
       {deleteHost("93.184.216.34", "192.168.1.1"), deleteHost("203.0.113.10", "192.168.1.1"),
        addHost("203.0.113.10", "192.168.1.1")},
       newLease,
       4},
      {"somebody's host route to the server stays theirs",
       userRouteFrom,
       network("10.20.30.1", "en0", "Wi-Fi", std::vector<std::string>{kDNS},
               "203.0.113.10       192.168.1.5        UGHS              en0       \n"),
       {},
       userRoute,
       2},
  };
  for (const auto& c : cases) {
    Snapshot s = c.from;
    ScriptedRunner tools(c.script);
    Journal journal;
    int blockReloads = 0;
    auto r = Repin(s, c.to, kDNS, journal.persist(), tools.runner(), [&](const Snapshot& net) -> Result<void> {
      ++blockReloads;
      EXPECT_EQ(net.PhysicalInterface, c.to.PhysicalInterface) << c.name;
      return {};
    });
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(s, c.want) << c.name;
    EXPECT_EQ(tools.calls, tools.expected()) << c.name;
    EXPECT_EQ(static_cast<int>(journal.writes.size()), c.writes) << c.name;
    ASSERT_FALSE(journal.writes.empty()) << c.name;
    EXPECT_EQ(journal.writes.back(), s) << c.name;
    EXPECT_EQ(blockReloads, 1) << c.name;
  }
}

// A stale route that cannot be deleted keeps the old gateway in the record,
// so that the restore still finds it; nothing of the new network is done.
TEST(Repin, StopsWhileAnOldRouteStays) {
  Snapshot s = connectedHome();
  NewNetwork to = network("10.20.30.1", "en0", "Wi-Fi", std::vector<std::string>{kDNS},
                          "93.184.216.34      192.168.1.1        UGHS              en0       \n");
  ScriptedRunner tools({deleteHost("93.184.216.34", "192.168.1.1", "not in table")});
  Journal journal;
  auto r = Repin(s, to, kDNS, journal.persist(), tools.runner());
  ASSERT_FALSE(r);
  EXPECT_EQ(s, connectedHome());
  EXPECT_TRUE(journal.writes.empty());

  // Nor does a journal that cannot be written let the record move on.
  Snapshot t = connectedHome();
  ScriptedRunner none;
  Journal full;
  full.failAt = 0;
  EXPECT_FALSE(Repin(t, network("10.20.30.1", "en0", "Wi-Fi", std::vector<std::string>{kDNS}, ""), kDNS,
                     full.persist(), none.runner()));
  EXPECT_EQ(t.Gateway, "192.168.1.1");
}

// Between a move to another service and its DNS set, status compares the
// recorded service's servers with the tunnel's: the recorded one stays the
// service left, which still shows them, until the new one does too; the
// new one is listed for the teardown before it is set.
TEST(Repin, NamesTheNewServiceOnlyOnceItShowsTheTunnelsDNS) {
  Snapshot s = connectedHome();
  s.BypassRoutes = std::vector<std::string>{};
  const NewNetwork to = network("10.60.0.1", "en5", "USB 10/100/1000 LAN", std::nullopt, "");
  const Argv set = {"/usr/sbin/networksetup", "-setdnsservers", "USB 10/100/1000 LAN", kDNS};
  const ServiceDNS wifi{"Wi-Fi", std::vector<std::string>{"8.8.8.8", "8.8.4.4"}};
  const ServiceDNS usb{"USB 10/100/1000 LAN", std::nullopt};
  struct Case {
    std::string name;
    int exit;
    std::vector<ServiceDNS> earlier;  // at the end
    bool changed;
  };
  const Case cases[] = {
      {"set", 0, {wifi}, true},
      {"refused: nothing set, status tells", 4, {wifi}, false},
      {"killed at its time limit: may be set", -9, {usb, wifi}, false},
  };
  for (const auto& c : cases) {
    Snapshot t = s;
    ScriptedRunner tools({addHost("203.0.113.10", "10.60.0.1"), {set, "", c.exit}});
    Journal journal;
    auto r = Repin(t, to, kDNS, journal.persist(), tools.runner());
    EXPECT_EQ(r.has_value(), c.exit == 0) << c.name;
    EXPECT_EQ(tools.calls, tools.expected()) << c.name;
    ASSERT_GE(journal.writes.size(), 2u) << c.name;
    const auto& beforeSet = journal.writes[journal.writes.size() - 2];
    EXPECT_EQ(beforeSet.DNSService, "Wi-Fi") << c.name;
    EXPECT_TRUE(beforeSet.DNSChanged) << c.name;
    EXPECT_EQ(beforeSet.EarlierDNS, std::vector<ServiceDNS>{usb}) << c.name;
    for (std::size_t i = 0; i + 1 < journal.writes.size(); ++i) EXPECT_EQ(journal.writes[i].DNSService, "Wi-Fi") << c.name;
    EXPECT_EQ(journal.writes.back(), t) << c.name;
    EXPECT_EQ(t.DNSService, "USB 10/100/1000 LAN") << c.name;
    EXPECT_EQ(t.DNSChanged, c.changed) << c.name;
    EXPECT_EQ(t.EarlierDNS, c.earlier) << c.name;
  }
}

}  // namespace network_move_test
}  // namespace qv
