#include <gtest/gtest.h>

#include "network-config/scripted_runner.h"
#include "network-config/snapshot.h"

namespace qv {
namespace {

using testing::Journal;
using testing::ScriptedRunner;
using testing::Step;

Snapshot connected() { return testing::homeWifiSnapshot(); }

const std::string kAddress = "10.8.0.2/32";
const std::string kDNS = "10.8.0.1";

Step ifconfig(std::vector<std::string> args, std::string out = "", int exit = 0) {
  args.insert(args.begin(), "/sbin/ifconfig");
  return {args, std::move(out), exit};
}
Step addEndpoint(std::string out = "add host 203.0.113.10: gateway 192.168.1.1\n") {
  return {{"/sbin/route", "-n", "add", "-inet", "-host", "203.0.113.10", "192.168.1.1"}, std::move(out)};
}
Step addLow(std::string out = "add net 0.0.0.0: gateway utun4\n") {
  return {{"/sbin/route", "-n", "add", "-inet", "0.0.0.0/1", "-interface", "utun4"}, std::move(out)};
}
Step addHigh(std::string out = "add net 128.0.0.0: gateway utun4\n") {
  return {{"/sbin/route", "-n", "add", "-inet", "128.0.0.0/1", "-interface", "utun4"}, std::move(out)};
}
Step setDNS(int exit = 0) { return {{"/usr/sbin/networksetup", "-setdnsservers", "Wi-Fi", kDNS}, "", exit}; }

std::vector<Step> interfaceSteps() {
  return {ifconfig({"utun4", "inet", kAddress, "10.8.0.2", "alias"}), ifconfig({"utun4", "mtu", "1380"}),
          ifconfig({"utun4", "up"})};
}

std::vector<Step> plus(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Apply, JournalsEachChangeRightBeforeIt) {
  ScriptedRunner fake(plus(interfaceSteps(), {addEndpoint(), addLow(), addHigh(), setDNS()}));
  Journal journal;
  // Each change's tool runs only once the journal names it.
  Persist persist = [&](Snapshot copy) {
    const std::size_t changesRun = fake.calls.size() - interfaceSteps().size();
    EXPECT_EQ(changesRun, journal.writes.size());
    return journal.persist()(std::move(copy));
  };
  Snapshot s = connected();
  auto r = s.Apply(kAddress, kDNS, 1380, persist, fake.runner());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(fake.calls, fake.expected());

  Snapshot want = connected();
  std::vector<Snapshot> writes;
  for (bool Snapshot::*flag : {&Snapshot::RouteEndpoint, &Snapshot::RouteLow, &Snapshot::RouteHigh,
                               &Snapshot::DNSChanged}) {
    want.*flag = true;
    writes.push_back(want);
  }
  EXPECT_EQ(journal.writes, writes);
  EXPECT_EQ(s, want);
}

TEST(Apply, RefusesBadInputBeforeAnyTool) {
  struct Case {
    std::string tunnel;
    std::string address;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", kAddress, "неверное имя utun"},          {"utun", kAddress, "неверное имя utun"},
      {"utun4a", kAddress, "неверное имя utun"},    {"en0", kAddress, "неверное имя utun"},
      {"utun4", "10.8.0.2", "неверный адрес"},      {"utun4", "", "неверный адрес"},
      {"utun4", "10.8.0.256/32", "неверный адрес"}, {"utun4", "2001:db8::2/128", "неверный адрес"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tunnel + " " + c.address);
    ScriptedRunner fake;
    Journal journal;
    Snapshot s = connected();
    s.Tunnel = c.tunnel;
    auto r = s.Apply(c.address, kDNS, 1380, journal.persist(), fake.runner());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(journal.writes.empty());
  }
}

TEST(Apply, ExistingEndpointRouteIsNeitherAddedNorRecorded) {
  ScriptedRunner fake(plus(interfaceSteps(), {addLow(), addHigh(), setDNS()}));
  Journal journal;
  Snapshot s = connected();
  s.EndpointRouteExisting = true;
  ASSERT_TRUE(s.Apply(kAddress, kDNS, 1380, journal.persist(), fake.runner()).has_value());
  EXPECT_EQ(fake.calls, fake.expected());
  ASSERT_EQ(journal.writes.size(), 3u);
  EXPECT_FALSE(journal.writes.front().RouteEndpoint);
  EXPECT_FALSE(s.RouteEndpoint);
  EXPECT_TRUE(s.RouteLow && s.RouteHigh && s.DNSChanged);
}

// The first failure ends Apply unchanged; nothing after it runs. What was
// made before it stays journalled; the failed change's own flag is taken
// back, unless its tool was killed at the time limit (it may have gone
// through).
TEST(Apply, StopsAtTheFirstFailure) {
  const std::string refusedHigh =
      "route: writing to routing socket: File exists\nadd net 128.0.0.0: gateway utun4: File exists\n";
  const std::string refusedEndpoint =
      "route: writing to routing socket: File exists\nadd host 203.0.113.10: gateway 192.168.1.1: File exists\n";
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int failJournalAt;
    std::string error;
    std::vector<bool Snapshot::*> journalled;  // flags of the last successful write
    std::size_t writes;
  };
  const std::vector<Case> cases = {
      {"interface missing",
       {ifconfig({"utun4", "inet", kAddress, "10.8.0.2", "alias"}, "ifconfig: interface utun4 does not exist\n", 1)},
       -1,
       "/sbin/ifconfig: exit status 1: ifconfig: interface utun4 does not exist",
       {},
       0},
      // route exits 0 here; the refusal is in its output, and a route that
      // is somebody else's must never be recorded as ours.
      {"endpoint route refused", plus(interfaceSteps(), {addEndpoint(refusedEndpoint)}), -1,
       "/sbin/route: File exists: " + std::string(trimSpace(refusedEndpoint)), {}, 2},
      {"128.0.0.0/1 refused", plus(interfaceSteps(), {addEndpoint(), addLow(), addHigh(refusedHigh)}), -1,
       "/sbin/route: File exists: " + std::string(trimSpace(refusedHigh)),
       {&Snapshot::RouteEndpoint, &Snapshot::RouteLow}, 4},
      {"128.0.0.0/1 killed at the time limit",
       plus(interfaceSteps(), {addEndpoint(), addLow(), {addHigh().argv, "", -9}}), -1,
       "/sbin/route: signal: killed: ", {&Snapshot::RouteEndpoint, &Snapshot::RouteLow, &Snapshot::RouteHigh}, 3},
      {"journal write before the endpoint route fails", interfaceSteps(), 0,
       "open /var/run/quorvane-state.json.tmp: No space left on device", {}, 1},
      {"journal write taking back a refused route fails", plus(interfaceSteps(), {addEndpoint(refusedEndpoint)}), 1,
       "/sbin/route: File exists: " + std::string(trimSpace(refusedEndpoint)) +
           "; журнал: open /var/run/quorvane-state.json.tmp: No space left on device",
       {}, 2},
      {"DNS refused", plus(interfaceSteps(), {addEndpoint(), addLow(), addHigh(), setDNS(4)}), -1,
       "/usr/sbin/networksetup: exit status 4: ",
       {&Snapshot::RouteEndpoint, &Snapshot::RouteLow, &Snapshot::RouteHigh}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner fake(c.steps);
    Journal journal;
    journal.failAt = c.failJournalAt;
    Snapshot s = connected();
    auto r = s.Apply(kAddress, kDNS, 1380, journal.persist(), fake.runner());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(fake.calls, fake.expected());
    ASSERT_EQ(journal.writes.size(), c.writes);
    if (c.failJournalAt < 0 && c.writes > 0) {
      Snapshot want = connected();
      for (auto flag : c.journalled) want.*flag = true;
      EXPECT_EQ(journal.writes.back(), want);
    }
  }
}

// After a failed 128.0.0.0/1 the restore takes back exactly what the
// journal names: the endpoint route and 0.0.0.0/1, not DNS.
TEST(Apply, RestoreAfterFailedHighRouteTakesBackWhatWasJournalled) {
  const std::string refused = "add net 128.0.0.0: gateway utun4: Network is unreachable\n";
  ScriptedRunner applying(plus(interfaceSteps(), {addEndpoint(), addLow(), addHigh(refused)}));
  Journal journal;
  Snapshot s = connected();
  ASSERT_FALSE(s.Apply(kAddress, kDNS, 1380, journal.persist(), applying.runner()).has_value());
  ASSERT_FALSE(journal.writes.empty());

  const std::string table =
      "Routing tables\n\nInternet:\nDestination        Gateway            Flags        Netif Expire\n"
      "0/1                utun4              UScg         utun4\n"
      "default            192.168.1.1        UGScg          en0\n"
      "203.0.113.10       192.168.1.1        UGHS           en0\n";
  ScriptedRunner restoring({
      {{"/usr/sbin/netstat", "-rn", "-f", "inet"}, table},
      {{"/sbin/route", "-n", "delete", "-inet", "0.0.0.0/1", "-interface", "utun4"}, "delete net 0.0.0.0: gateway utun4\n"},
      {{"/sbin/route", "-n", "delete", "-inet", "-host", "203.0.113.10", "192.168.1.1"},
       "delete host 203.0.113.10: gateway 192.168.1.1\n"},
  });
  EXPECT_TRUE(journal.writes.back().Restore(kDNS, restoring.runner()).empty());
  EXPECT_EQ(restoring.calls, restoring.expected());
}

}  // namespace
}  // namespace qv
