#include <gtest/gtest.h>

#include "macos-daemon/dns_record.h"
#include "macos-daemon/tunnel_world.h"

namespace qv {
namespace follow_test {

using testing::Argv;
using testing::ScriptedRunner;
using testing::Step;
using testing::World;

const std::string kMetricsLines =
    " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
    "       0         0         0         0         0         0      1500         0 \n";

Step get(const std::string& target, const std::string& destination, const std::string& gateway,
         const std::string& interface) {
  std::string out = "   route to: " + target + "\ndestination: " + destination + "\n";
  if (!gateway.empty()) out += "    gateway: " + gateway + "\n";
  return {{"/sbin/route", "-n", "get", "-inet", target},
          out + "  interface: " + interface + "\n      flags: <UP,GATEWAY,DONE,STATIC>\n" + kMetricsLines};
}

const std::string kServiceOrder =
    "An asterisk (*) denotes that a network service is disabled.\n"
    "(1) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n\n"
    "(2) USB 10/100/1000 LAN\n(Hardware Port: USB 10/100/1000 LAN, Device: en5)\n";

// ifconfig's listing of an interface with one IPv4 address.
Step ifconfig(const std::string& iface, const std::string& address) {
  return {{kIfconfig, iface},
          iface + ": flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n\tinet " + address +
              " netmask 0xffffff00 broadcast 192.168.1.255\n\tstatus: active\n"};
}

// awg's dump of utun3 whose peer has received rx bytes.
Step dump(World& w, std::uint64_t rx) {
  return {{w.tmp.paths().awg, "show", "utun3", "dump"},
          "cHJpdmF0ZQ==\tcHVibGlj\t51820\toff\n"
          "cGVlcg==\t(none)\t203.0.113.7:51820\t0.0.0.0/0\t1700000000\t" +
              std::to_string(rx) + "\t5000\t25\n"};
}

// A tunnel up on home Wi-Fi, as a connect leaves it.
State connected() {
  State st = testing::journal();
  st.Network.RouteEndpoint = st.Network.DNSChanged = true;
  st.Network.DNSBefore = std::vector<std::string>{"192.168.1.1"};
  return st;
}

Tunnel withProfile(World& w, std::vector<std::string>* log, const Time* now = nullptr) {
  TunnelEnv env = w.tunnel().env();
  if (now) env.now = [now] { return *now; };
  env.loadProfile = [](Profile& p) -> Result<void> {
    p.DNS = "10.8.0.1";
    p.ServerAddress = "10.8.0.1";
    p.Endpoint = "203.0.113.7:51820";
    return {};
  };
  env.log = [log](const std::string& line) { log->push_back(line); };
  return Tunnel(std::move(env));
}

// A cable plugged in: the tunnel moves to its network and service; both
// services' DNS are in the reboot-proof record before the new one is set.
TEST(Follow, MovesToTheNewNetworkWithTheDNSRecordAhead) {
  World w;
  ASSERT_TRUE(save(w.tmp.paths(), connected()));
  const Argv setUSB = {kNetworksetup, "-setdnsservers", "USB 10/100/1000 LAN", "10.8.0.1"};
  w.script({
      get("default", "default", "10.60.0.1", "en5"),
      ifconfig("en5", "10.60.0.20"),
      {{kRoute, "-n", "get", "-inet6", std::string(kProbeIPv6)}, ""},
      get("10.8.0.1", "default", "", "utun3"),
      testing::netstat("0/1                utun3              UScg            utun3       \n"
                       "default            10.60.0.1          UGScg             en5       \n"
                       "203.0.113.7        192.168.1.1        UGHS              en0       \n"),
      {{kNetworksetup, "-listnetworkserviceorder"}, kServiceOrder},
      {{kNetworksetup, "-getdnsservers", "USB 10/100/1000 LAN"},
       "There aren't any DNS Servers set on USB 10/100/1000 LAN.\n"},
      {{kRoute, "-n", "delete", "-inet", "-host", "203.0.113.7", "192.168.1.1"},
       "delete host 203.0.113.7: gateway 192.168.1.1\n"},
      {{kRoute, "-n", "add", "-inet", "-host", "203.0.113.7", "10.60.0.1"}, "add host 203.0.113.7: gateway 10.60.0.1\n"},
      {setUSB, ""},
      dump(w, 1000),
      {{kPing, "-c", "1", "-W", "2000", "10.8.0.1"}, ""},
  });
  std::vector<std::string> log;
  auto followed = withProfile(w, &log).followNetwork();
  ASSERT_TRUE(followed) << followed.error().text();
  EXPECT_EQ(*followed, Follow::followed);
  EXPECT_EQ(w.tools.calls, w.tools.expected());

  auto st = load(w.tmp.paths());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Network.Gateway, "10.60.0.1");
  EXPECT_EQ(st->Network.PhysicalInterface, "en5");
  EXPECT_EQ(st->Network.PhysicalAddress, "10.60.0.20");
  EXPECT_EQ(st->Network.DNSService, "USB 10/100/1000 LAN");
  EXPECT_TRUE(st->Network.DNSChanged);
  EXPECT_TRUE(st->Network.RouteEndpoint);
  EXPECT_EQ(st->Network.EarlierDNS, (std::vector<ServiceDNS>{{"Wi-Fi", std::vector<std::string>{"192.168.1.1"}}}));
  auto record = loadDNSRecord(w.tmp.paths());
  ASSERT_TRUE(record && *record);
  EXPECT_EQ(**record, (DNSRecord{"USB 10/100/1000 LAN", "10.8.0.1", std::nullopt, st->Network.EarlierDNS}));
  ASSERT_EQ(log.size(), 1u);

  // The teardown puts both services back (the engine is gone already).
  w.script({
      {testing::psRun(4242), "", 1},
      testing::netstat("203.0.113.7        10.60.0.1          UGHS              en5       \n"),
      {{kNetworksetup, "-getdnsservers", "USB 10/100/1000 LAN"}, "10.8.0.1\n"},
      {{kNetworksetup, "-setdnsservers", "USB 10/100/1000 LAN", "Empty"}, ""},
      {{kNetworksetup, "-getdnsservers", "Wi-Fi"}, "10.8.0.1\n"},
      {{kNetworksetup, "-setdnsservers", "Wi-Fi", "192.168.1.1"}, ""},
      {{kRoute, "-n", "delete", "-inet", "-host", "203.0.113.7", "10.60.0.1"},
       "delete host 203.0.113.7: gateway 10.60.0.1\n"},
  });
  auto down = w.tunnel().disconnect();
  EXPECT_TRUE(down) << down.error().text();
  EXPECT_EQ(w.tools.calls, w.tools.expected());
  EXPECT_FALSE(w.journalExists());
  auto gone = loadDNSRecord(w.tmp.paths());
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

// A network the tunnel cannot take over: nothing changes but the journal,
// which names the reason, and status says "error" with it.
TEST(Follow, ANetworkThatCannotBeTakenOverIsRecorded) {
  World w;
  ASSERT_TRUE(save(w.tmp.paths(), connected()));
  w.script({
      get("default", "default", "10.20.30.1", "en0"),
      ifconfig("en0", "10.20.30.20"),
      {{kRoute, "-n", "get", "-inet6", std::string(kProbeIPv6)},
       "   route to: 2606:4700:4700::1111\ndestination: default\n    gateway: fe80::1%en0\n  interface: en0\n"},
  });
  std::vector<std::string> log;
  Tunnel t = withProfile(w, &log);
  auto followed = t.followNetwork();
  ASSERT_TRUE(followed) << followed.error().text();
  EXPECT_EQ(*followed, Follow::stayed);
  EXPECT_EQ(w.tools.calls, w.tools.expected());
  auto st = load(w.tmp.paths());
  ASSERT_TRUE(st);
  const std::string why = "доступен внешний IPv6: защита от утечек ещё не проверена, подключение отменено";
  EXPECT_EQ(st->Stranded, why);
  State unchanged = connected();
  unchanged.Stranded = why;
  EXPECT_EQ(*st, unchanged);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(why), std::string::npos);

  // Told once: the look goes on, quietly while the reason stays the same;
  // the tunnel keeps the traffic in and status says it waits.
  w.script({get("default", "default", "10.20.30.1", "en0"), ifconfig("en0", "10.20.30.20"),
            {{kRoute, "-n", "get", "-inet6", std::string(kProbeIPv6)},
             "   route to: 2606:4700:4700::1111\ndestination: default\n    gateway: fe80::1%en0\n  interface: en0\n"}});
  EXPECT_EQ(*t.followNetwork(), Follow::stayed);
  EXPECT_EQ(w.tools.calls, w.tools.expected());
  EXPECT_EQ(log.size(), 1u);
  Response r = t.status();
  EXPECT_EQ(r.Status, "reconnecting");
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Waiting,
            "Сеть сменилась, и туннель не может работать в ней: доступен внешний IPv6: защита от утечек ещё не "
            "проверена. Туннель ждёт другой сети и перейдёт в неё сам.");

  // Back on the network it rides on: the wait is over.
  State home = connected();
  home.Stranded = why;
  ASSERT_TRUE(save(w.tmp.paths(), home));
  w.script({get("default", "default", "192.168.1.1", "en0"), ifconfig("en0", "192.168.1.20"),
            get("203.0.113.7", "203.0.113.7", "192.168.1.1", "en0")});
  EXPECT_EQ(*t.followNetwork(), Follow::followed);
  EXPECT_EQ(w.tools.calls, w.tools.expected());
  EXPECT_EQ(*load(w.tmp.paths()), connected());
}

// No default route at all (Wi-Fi off): the tunnel waits as it is.
TEST(Follow, NoNetworkWaits) {
  World w;
  ASSERT_TRUE(save(w.tmp.paths(), connected()));
  w.script({{{kRoute, "-n", "get", "-inet", "default"}, ""}});
  std::vector<std::string> log;
  auto followed = withProfile(w, &log).followNetwork();
  ASSERT_TRUE(followed);
  EXPECT_EQ(*followed, Follow::stayed);
  EXPECT_EQ(*load(w.tmp.paths()), connected());
  EXPECT_TRUE(log.empty());
}

// A new lease from the same router (a wake, or another network whose
// router has the same address): route get still shows the pins through
// the same gateway and interface, but they keep the old source address and
// carry nothing. Every one is made again, and the new address recorded.
TEST(Follow, ANewAddressBehindTheSameRouterMakesEveryPinAgain) {
  World w;
  State st = connected();
  st.Network.PhysicalAddress = "192.168.1.20";
  st.Network.BypassRoutes = std::vector<std::string>{"93.184.216.34"};
  ASSERT_TRUE(save(w.tmp.paths(), st));
  w.script({
      get("default", "default", "192.168.1.1", "en0"),
      ifconfig("en0", "192.168.1.57"),
      {{kRoute, "-n", "get", "-inet6", std::string(kProbeIPv6)}, ""},
      get("10.8.0.1", "default", "", "utun3"),
      testing::netstat("0/1                utun3              UScg            utun3       \n"
                       "default            192.168.1.1        UGScg             en0       \n"
                       "93.184.216.34      192.168.1.1        UGHS              en0       \n"
                       "203.0.113.7        192.168.1.1        UGHS              en0       \n"),
      {{kNetworksetup, "-listnetworkserviceorder"}, kServiceOrder},
      {{kNetworksetup, "-getdnsservers", "Wi-Fi"}, "10.8.0.1\n"},
      {{kRoute, "-n", "delete", "-inet", "-host", "93.184.216.34", "192.168.1.1"},
       "delete host 93.184.216.34: gateway 192.168.1.1\n"},
      {{kRoute, "-n", "delete", "-inet", "-host", "203.0.113.7", "192.168.1.1"},
       "delete host 203.0.113.7: gateway 192.168.1.1\n"},
      {{kRoute, "-n", "add", "-inet", "-host", "203.0.113.7", "192.168.1.1"}, "add host 203.0.113.7: gateway 192.168.1.1\n"},
      dump(w, 1000),
      {{kPing, "-c", "1", "-W", "2000", "10.8.0.1"}, ""},
  });
  std::vector<std::string> log;
  auto followed = withProfile(w, &log).followNetwork();
  ASSERT_TRUE(followed) << followed.error().text();
  EXPECT_EQ(*followed, Follow::followed);
  EXPECT_EQ(w.tools.calls, w.tools.expected());
  auto now = load(w.tmp.paths());
  ASSERT_TRUE(now);
  State want = st;
  want.Network.PhysicalAddress = "192.168.1.57";
  want.Network.BypassRoutes = std::vector<std::string>{};  // the reconcile makes them again
  EXPECT_EQ(*now, want);
}

// A move is judged by traffic, not by a handshake: a reply to the ping, or
// bytes received since, is enough; with neither within 20 s the move has
// stalled and the engine is the repair's to restart (logged once).
TEST(Follow, AMoveIsJudgedByTraffic) {
  const auto cableMove = [](World& w, int pingExit) {
    return std::vector<Step>{
        get("default", "default", "10.60.0.1", "en5"),
        ifconfig("en5", "10.60.0.20"),
        {{kRoute, "-n", "get", "-inet6", std::string(kProbeIPv6)}, ""},
        get("10.8.0.1", "default", "", "utun3"),
        testing::netstat("default            10.60.0.1          UGScg             en5       \n"),
        {{kNetworksetup, "-listnetworkserviceorder"}, kServiceOrder},
        {{kNetworksetup, "-getdnsservers", "USB 10/100/1000 LAN"}, "There aren't any DNS Servers set on USB 10/100/1000 LAN.\n"},
        {{kRoute, "-n", "add", "-inet", "-host", "203.0.113.7", "10.60.0.1"}, "add host 203.0.113.7: gateway 10.60.0.1\n"},
        {{kNetworksetup, "-setdnsservers", "USB 10/100/1000 LAN", "10.8.0.1"}, ""},
        dump(w, 1000),
        {{kPing, "-c", "1", "-W", "2000", "10.8.0.1"}, "", pingExit},
    };
  };
  const auto stay = [](World& w, std::uint64_t rx) {
    return std::vector<Step>{get("default", "default", "10.60.0.1", "en5"), ifconfig("en5", "10.60.0.20"),
                             get("203.0.113.7", "203.0.113.7", "10.60.0.1", "en5"), dump(w, rx)};
  };
  struct Case {
    const char* name;
    int pingExit;
    std::uint64_t rxLater;
    int secondsLater;
    Follow later;
  };
  const Case cases[] = {
      {"a reply to the ping: followed, nothing more to judge", 0, 1000, 25, Follow::stayed},
      {"no reply, bytes since: followed", 2, 1400, 25, Follow::stayed},
      {"no reply, nothing since, still within the wait", 2, 1000, 15, Follow::stayed},
      {"no reply, nothing since for 20 s: stalled", 2, 1000, 20, Follow::stalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    State st = connected();
    st.Network.RouteEndpoint = false;
    ASSERT_TRUE(save(w.tmp.paths(), st));
    Time now{1'700'000'000'000'000'000, 0};
    std::vector<std::string> log;
    Tunnel t = withProfile(w, &log, &now);
    w.script(cableMove(w, c.pingExit));
    ASSERT_EQ(t.followNetwork().value_or(Follow::stayed), Follow::followed);
    EXPECT_EQ(w.tools.calls, w.tools.expected());

    now.unixNanos += std::int64_t{c.secondsLater} * 1'000'000'000;
    auto steps = stay(w, c.rxLater);
    if (c.pingExit == 0) steps.pop_back();  // nothing left to judge: no dump read
    w.script(steps);
    auto later = t.followNetwork();
    ASSERT_TRUE(later) << later.error().text();
    EXPECT_EQ(*later, c.later);
    EXPECT_EQ(w.tools.calls, w.tools.expected());
    const bool stalled = c.later == Follow::stalled;
    EXPECT_EQ(log.size(), stalled ? 2u : 1u);
    if (stalled) {
      EXPECT_NE(log.back().find("20 с"), std::string::npos);
    }

    // Judged once: the next look has nothing more to judge.
    if (c.later == Follow::stalled || c.rxLater > 1000) {
      auto look = stay(w, 0);
      look.pop_back();
      w.script(look);
      EXPECT_EQ(t.followNetwork().value_or(Follow::stalled), Follow::stayed);
    }
  }
}

}  // namespace follow_test
}  // namespace qv
