#include <gtest/gtest.h>

#include "network-config/scripted_runner.h"
#include "network-config/snapshot.h"

namespace qv {
namespace {

using testing::Journal;
using testing::macFixture;
using testing::ScriptedRunner;
using testing::Step;

TEST(PublicBypassIPv4, Ranges) {
  for (const char* ok : {"8.8.8.8", "100.128.0.1", "172.32.0.1", "192.0.1.1", "198.20.0.1", "203.0.113.5",
                         "100.63.255.255", "223.255.255.255", "::ffff:8.8.8.8"}) {
    EXPECT_TRUE(PublicBypassIPv4(ok)) << ok;
  }
  for (const char* no : {"0.1.2.3",         "0.0.0.0",       "10.1.2.3",       "100.64.0.1",  "100.127.255.255",
                         "127.0.0.1",       "169.254.1.1",   "172.16.0.1",     "172.31.255.255", "192.0.0.8",
                         "192.168.1.1",     "198.18.0.1",    "198.19.255.255", "224.0.0.1",   "240.0.0.1",
                         "255.255.255.255", "2001:db8::1",   "::1",            "::ffff:10.0.0.1", "example.com",
                         "",                "08.8.8.8",      "8.8.8.8/32",     " 8.8.8.8"}) {
    EXPECT_FALSE(PublicBypassIPv4(no)) << no;
  }
}

// The tunnel is utun3 so that the captured route outputs of a real Mac fit.
Snapshot up() {
  Snapshot s;
  s.Gateway = "192.168.1.1";
  s.PhysicalInterface = "en0";
  s.Endpoint = "203.0.113.10";
  s.Tunnel = "utun3";
  return s;
}

const std::string kSite = "93.184.216.34";

Step query(std::string out, int exit = 0) {
  return {{"/sbin/route", "-n", "get", "-inet", kSite}, std::move(out), exit};
}
Step add(std::string out = "add host 93.184.216.34: gateway 192.168.1.1\n", int exit = 0) {
  return {{"/sbin/route", "-n", "add", "-inet", "-host", kSite, "192.168.1.1"}, std::move(out), exit};
}
Step remove(std::string out = "delete host 93.184.216.34: gateway 192.168.1.1\n") {
  return {{"/sbin/route", "-n", "delete", "-inet", "-host", kSite, "192.168.1.1"}, std::move(out)};
}

std::string routeGet(const std::string& destination, const std::string& gateway, const std::string& iface) {
  std::string out = "   route to: " + kSite + "\ndestination: " + destination + "\n";
  if (!gateway.empty()) out += "    gateway: " + gateway + "\n";
  return out + "  interface: " + iface + "\n      flags: <UP,GATEWAY,HOST,DONE,STATIC>\n";
}
// Into the tunnel, as a real Mac shows an interface route into a utun.
std::string intoTunnel() { return macFixture("route-get-utun-nogateway-2.txt"); }
std::string ownHostRoute() { return routeGet(kSite, "192.168.1.1", "en0"); }

// Every bypass operation runs route through bypassCommand only: the test
// puts its script there and fails any run that goes elsewhere.
class Bypass : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = bypassCommand; }
  void TearDown() override { bypassCommand = saved_; }
  void script(std::vector<Step> steps) {
    fake_ = ScriptedRunner(std::move(steps));
    bypassCommand = fake_.runner();
  }
  void expectScriptRun() { EXPECT_EQ(fake_.calls, fake_.expected()); }

  ScriptedRunner fake_;
  Journal journal_;

 private:
  Runner saved_;
};

TEST_F(Bypass, AddJournalsBeforeTheRouteAndConfirmsIt) {
  script({query(intoTunnel()), add(), query(macFixture("route-get-host-1.txt"))});
  Snapshot s = up();
  // The journal must name the route before it is created.
  Persist persist = [&](Snapshot copy) -> Result<void> {
    EXPECT_EQ(fake_.calls.size(), 1u);
    return journal_.persist()(std::move(copy));
  };
  auto r = s.AddBypassIP(kSite, persist);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  expectScriptRun();
  ASSERT_EQ(journal_.writes.size(), 1u);
  EXPECT_EQ(journal_.writes[0].BypassRoutes, std::vector<std::string>{kSite});
  EXPECT_EQ(s.BypassRoutes, std::vector<std::string>{kSite});
}

TEST_F(Bypass, AddFailures) {
  const std::string refused =
      "route: writing to routing socket: File exists\nadd host 93.184.216.34: gateway 192.168.1.1: File exists\n";
  const std::string routeError = "/sbin/route: File exists: " + std::string(trimSpace(refused));
  const std::string journalError = "open /var/run/quorvane-state.json.tmp: No space left on device";
  const std::string notConfirmed = "исключение 93.184.216.34 добавлено, но физический маршрут не подтверждён";
  struct Case {
    const char* name;
    std::string ip;
    Snapshot snap;
    std::vector<Step> steps;
    int failJournalAt;
    std::string error;
    std::size_t writes;
    bool keptInList;  // the address is in BypassRoutes afterwards
  };
  Snapshot noTunnel = up();
  noTunnel.Tunnel.clear();
  Snapshot noGateway = up();
  noGateway.Gateway = "link#6";
  const std::vector<Case> cases = {
      {"the server's own address", "203.0.113.10", up(), {}, -1, "недопустимый IPv4 для исключения", 0, false},
      {"private address", "192.168.1.20", up(), {}, -1, "недопустимый IPv4 для исключения", 0, false},
      {"IPv6 address", "2606:2800:220:1::1", up(), {}, -1, "недопустимый IPv4 для исключения", 0, false},
      {"no tunnel recorded", kSite, noTunnel, {}, -1, "VPN-маршрут не готов", 0, false},
      {"no IPv4 gateway recorded", kSite, noGateway, {}, -1, "VPN-маршрут не готов", 0, false},
      {"route query fails", kSite, up(), {query("route: bad address: 93.184.216.34\n", 68)}, -1,
       "/sbin/route: exit status 68: route: bad address: 93.184.216.34", 0, false},
      {"already routed through en0", kSite, up(), {query(routeGet(kSite, "10.0.0.1", "en0"))}, -1,
       "маршрут к 93.184.216.34 уже принадлежит другой сети; не меняем его", 0, false},
      {"no route at all", kSite, up(), {query(macFixture("route-get-inet6-not-in-table-1.stderr.txt"))}, -1,
       "маршрут к 93.184.216.34 уже принадлежит другой сети; не меняем его", 0, false},
      {"journal write fails: no route added", kSite, up(), {query(intoTunnel())}, 0, journalError, 1, false},
      {"route refused, journal rewritten", kSite, up(), {query(intoTunnel()), add(refused)}, -1, routeError, 2,
       false},
      {"route tool fails, journal rewritten", kSite, up(), {query(intoTunnel()), add("route: must be root\n", 77)},
       -1, "/sbin/route: exit status 77: route: must be root", 2, false},
      {"route refused and journal fails", kSite, up(), {query(intoTunnel()), add(refused)}, 1,
       "маршрут: " + routeError + "; журнал: " + journalError, 2, false},
      {"confirmation shows another gateway", kSite, up(),
       {query(intoTunnel()), add(), query(routeGet(kSite, "192.168.1.254", "en0"))}, -1, notConfirmed, 1, true},
      {"confirmation shows the tunnel", kSite, up(), {query(intoTunnel()), add(), query(intoTunnel())}, -1,
       notConfirmed, 1, true},
      {"confirmation query fails", kSite, up(), {query(intoTunnel()), add(), query("", 71)}, -1, notConfirmed, 1,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.steps);
    journal_ = Journal{};
    journal_.failAt = c.failJournalAt;
    Snapshot s = c.snap;
    auto r = s.AddBypassIP(c.ip, journal_.persist());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
    expectScriptRun();
    ASSERT_EQ(journal_.writes.size(), c.writes);
    if (c.keptInList) {
      EXPECT_EQ(s.BypassRoutes, std::vector<std::string>{c.ip});
    } else {
      EXPECT_EQ(s, c.snap);  // as it was before the call, the never-filled list included
    }
    if (c.writes == 2) {
      EXPECT_EQ(journal_.writes[1], c.snap);  // the entry dropped again
    }
  }
}

TEST_F(Bypass, AddKeepsTheRouteErrorAsCause) {
  script({query(intoTunnel()), add("route: writing to routing socket: File exists\n")});
  journal_.failAt = 1;
  Snapshot s = up();
  auto r = s.AddBypassIP(kSite, journal_.persist());
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->text(),
            "/sbin/route: File exists: route: writing to routing socket: File exists");
}

TEST_F(Bypass, AddOfAListedAddressRunsNothing) {
  script({});
  Snapshot s = up();
  s.BypassRoutes = std::vector<std::string>{kSite};
  EXPECT_TRUE(s.AddBypassIP(kSite, journal_.persist()).has_value());
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_TRUE(journal_.writes.empty());
}

TEST_F(Bypass, Remove) {
  const std::string refused = "delete host 93.184.216.34: gateway 192.168.1.1: not in table\n";
  struct Case {
    const char* name;
    std::vector<std::string> listed;
    std::vector<Step> steps;
    int failJournalAt;
    std::string error;  // empty: success
    std::vector<std::string> after;
    std::size_t writes;
  };
  const std::vector<std::string> three = {"1.0.0.1", kSite, "151.101.1.69"};
  const std::vector<std::string> others = {"1.0.0.1", "151.101.1.69"};
  const std::vector<Case> cases = {
      {"not listed", {"1.0.0.1"}, {}, -1, "", {"1.0.0.1"}, 0},
      {"own route deleted, order kept", three, {query(ownHostRoute()), remove()}, -1, "", others, 1},
      {"route already gone", three, {query(macFixture("route-get-host-1.txt"))}, -1, "", others, 1},
      {"host route of somebody else", three, {query(routeGet(kSite, "10.0.0.1", "en0"))}, -1, "", others, 1},
      {"query fails", three, {query("", 71)}, -1, "/sbin/route: exit status 71: ", three, 0},
      {"delete refused", three, {query(ownHostRoute()), remove(refused)}, -1,
       "/sbin/route: not in table: " + std::string(trimSpace(refused)), three, 0},
      {"journal write fails", three, {query(ownHostRoute()), remove()}, 0,
       "open /var/run/quorvane-state.json.tmp: No space left on device", others, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.steps);
    journal_ = Journal{};
    journal_.failAt = c.failJournalAt;
    Snapshot s = up();
    s.BypassRoutes = c.listed;
    auto r = s.RemoveBypassIP(kSite, journal_.persist());
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    }
    expectScriptRun();
    EXPECT_EQ(s.BypassRoutes, c.after);
    ASSERT_EQ(journal_.writes.size(), c.writes);
    if (c.writes) {
      EXPECT_EQ(journal_.writes[0].BypassRoutes, c.after);
    }
  }
}

TEST_F(Bypass, Active) {
  struct Case {
    const char* name;
    bool listed;
    std::vector<Step> steps;
    bool active;
  };
  const std::vector<Case> cases = {
      {"not listed", false, {}, false},
      {"own host route", true, {query(ownHostRoute())}, true},
      {"query fails", true, {query("", 71)}, false},
      {"route gone: default route", true, {query(macFixture("route-get-host-1.txt"))}, false},
      {"other gateway", true, {query(routeGet(kSite, "192.168.1.254", "en0"))}, false},
      {"other interface", true, {query(routeGet(kSite, "192.168.1.1", "en1"))}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.steps);
    Snapshot s = up();
    if (c.listed) s.BypassRoutes = std::vector<std::string>{kSite};
    const Snapshot copy = s;
    EXPECT_EQ(copy.BypassRouteActive(kSite), c.active);
    expectScriptRun();
  }
}

}  // namespace
}  // namespace qv
