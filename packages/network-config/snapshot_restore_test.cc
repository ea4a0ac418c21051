#include <gtest/gtest.h>

#include <algorithm>

#include "network-config/scripted_runner.h"
#include "network-config/snapshot.h"

namespace qv {
namespace {

using testing::macFixture;
using testing::netstat;
using testing::ScriptedRunner;
using testing::Step;

const std::string kOwnedDNS = "10.8.0.1";

// Everything Apply and two bypass additions recorded.
Snapshot applied() {
  Snapshot s = testing::homeWifiSnapshot();
  s.RouteEndpoint = s.RouteLow = s.RouteHigh = s.DNSChanged = true;
  s.BypassRoutes = std::vector<std::string>{"93.184.216.34", "151.101.1.69"};
  return s;
}

// A macOS 12 table while connected: our /1 routes in netstat's short
// form, our endpoint and bypass host routes via the physical gateway.
std::string connectedTable() {
  return "Routing tables\n\nInternet:\n"
         "Destination        Gateway            Flags           Netif Expire\n"
         "0/1                utun4              UScg            utun4       \n"
         "default            192.168.1.1        UGScg             en0       \n"
         "93.184.216.34      192.168.1.1        UGHS              en0       \n"
         "127                127.0.0.1          UCS               lo0       \n"
         "128.0/1            utun4              UScg            utun4       \n"
         "151.101.1.69       192.168.1.1        UGHS              en0       \n"
         "192.168.1          link#6             UCS               en0      !\n"
         "203.0.113.10       192.168.1.1        UGHS              en0       \n";
}

Step deleteHost(const std::string& ip, std::string out = "") {
  if (out.empty()) out = "delete host " + ip + ": gateway 192.168.1.1\n";
  return {{"/sbin/route", "-n", "delete", "-inet", "-host", ip, "192.168.1.1"}, out};
}
Step getDNS(std::string out, int exit = 0) {
  return {{"/usr/sbin/networksetup", "-getdnsservers", "Wi-Fi"}, std::move(out), exit};
}
Step setDNS(std::vector<std::string> servers, int exit = 0) {
  std::vector<std::string> argv = {"/usr/sbin/networksetup", "-setdnsservers", "Wi-Fi"};
  argv.insert(argv.end(), servers.begin(), servers.end());
  return {argv, exit ? "Wi-Fi is not a recognized network service.\n" : "", exit};
}
Step deleteHigh(std::string out = "delete net 128.0.0.0: gateway utun4\n") {
  return {{"/sbin/route", "-n", "delete", "-inet", "128.0.0.0/1", "-interface", "utun4"}, std::move(out)};
}
Step deleteLow(std::string out = "delete net 0.0.0.0: gateway utun4\n") {
  return {{"/sbin/route", "-n", "delete", "-inet", "0.0.0.0/1", "-interface", "utun4"}, std::move(out)};
}

TEST(Restore, Cases) {
  const std::string refusedHigh =
      "route: writing to routing socket: not in table\ndelete net 128.0.0.0: gateway utun4: not in table\n";
  struct Case {
    const char* name;
    Snapshot snap;
    std::vector<Step> steps;
    std::vector<std::string> failures;
    // What the snapshot still records afterwards: flag names and bypass
    // addresses (everything else was undone or found gone).
    std::vector<std::string> left = {};
  };
  std::vector<Case> cases;
  cases.push_back({"everything, in order", applied(),
                   {netstat(connectedTable()), deleteHost("93.184.216.34"), deleteHost("151.101.1.69"),
                    getDNS("10.8.0.1\n"), setDNS({"8.8.8.8", "8.8.4.4"}), deleteHigh(), deleteLow(),
                    deleteHost("203.0.113.10")},
                   {}});
  {
    // Run again after a full restore: nothing of ours is left to see.
    Case c{"second run", applied(),
           {netstat(macFixture("netstat-rn-inet-utun-2.txt")), getDNS("8.8.8.8\n8.8.4.4\n")}, {}};
    cases.push_back(c);
  }
  {
    Snapshot s = applied();
    s.RouteEndpoint = s.RouteLow = s.RouteHigh = s.DNSChanged = false;
    s.BypassRoutes.reset();
    cases.push_back({"no flags: netstat only", s, {netstat(connectedTable())}, {}});
  }
  cases.push_back({"netstat fails: no route deleted, DNS still restored", applied(),
                   {netstat("netstat: sysctl: Operation not permitted\n", 1), getDNS("10.8.0.1"),
                    setDNS({"8.8.8.8", "8.8.4.4"})},
                   {"/usr/sbin/netstat: exit status 1: netstat: sysctl: Operation not permitted"},
                   {"RouteEndpoint", "RouteLow", "RouteHigh", "93.184.216.34", "151.101.1.69"}});
  // A reply with no table in it (exit 0) proves no route gone: reported
  // like a failed run, so the journal keeps every route for the next try.
  for (const char* reply : {"", "\xff\xfe<html>502 Bad Gateway</html>\n\tlink#-1 ???\n"}) {
    cases.push_back({"netstat reply is no table: no route deleted or forgotten", applied(),
                     {Step{{"/usr/sbin/netstat", "-rn", "-f", "inet"}, reply}, getDNS("10.8.0.1"),
                      setDNS({"8.8.8.8", "8.8.4.4"})},
                     {"таблица маршрутов не прочитана; маршруты не удалены"},
                     {"RouteEndpoint", "RouteLow", "RouteHigh", "93.184.216.34", "151.101.1.69"}});
  }
  {
    Snapshot s = applied();
    s.DNSBefore.reset();
    cases.push_back({"nothing set before (never filled): Empty", s,
                     {netstat(""), getDNS("10.8.0.1\n"), setDNS({"Empty"})}, {}});
    s.DNSBefore = std::vector<std::string>{};
    cases.push_back({"nothing set before (emptied): Empty", s,
                     {netstat(""), getDNS("10.8.0.1\n"), setDNS({"Empty"})}, {}});
  }
  cases.push_back({"user set another DNS server", applied(), {netstat(""), getDNS("1.1.1.1\n")}, {}});
  cases.push_back({"user went back to automatic DNS", applied(),
                   {netstat(""), getDNS("There aren't any DNS Servers set on Wi-Fi.\n")}, {}});
  cases.push_back({"user added a server beside ours", applied(), {netstat(""), getDNS("10.8.0.1\n1.1.1.1\n")}, {}});
  // A failed reading may hide our server still in place: reported, so the
  // journal (the only record of the servers before) stays. A service that
  // no longer exists has nothing left to put back.
  cases.push_back({"DNS read fails: left alone, reported", applied(), {netstat(""), getDNS("", -9)},
                   {"/usr/sbin/networksetup: signal: killed: "},
                   {"DNSChanged"}});
  // A reply that is no listing at all (neither the sentence nor addresses)
  // says nothing of what the service shows: a failed reading, not the
  // user's own setting.
  for (const char* reply : {"", "\xff\xfe<html>502 Bad Gateway</html>\n", "10.8.0.1\ngarbage\n"}) {
    cases.push_back({"DNS reply is no listing: left alone, reported", applied(), {netstat(""), getDNS(reply)},
                     {"неожиданный вывод DNS; прежние серверы DNS не возвращены"},
                     {"DNSChanged"}});
  }
  // A vanished service is known by networksetup's sentence about it, with
  // whatever exit status comes along.
  const std::string vanished = "Wi-Fi is not a recognized network service.\n** Error: The parameters were not valid.\n";
  for (int status : {4, 1, 0}) {
    cases.push_back({"DNS read of a vanished service: nothing to put back", applied(), {netstat(""), getDNS(vanished, status)},
                     {}});
  }
  cases.push_back({"the sentence about another service is a failure", applied(),
                   {netstat(""), getDNS(macFixture("networksetup-unknown-service-1.txt"), 4)},
                   {"/usr/sbin/networksetup: exit status 4: *Wi-Fi is not a recognized network service.\n** Error: The "
                    "parameters were not valid."},
                   {"DNSChanged"}});
  cases.push_back({"exit 4 with other words is a failure", applied(),
                   {netstat(""), getDNS("** Error: The parameters were not valid.\n", 4)},
                   {"/usr/sbin/networksetup: exit status 4: ** Error: The parameters were not valid."},
                   {"DNSChanged"}});
  {
    Snapshot s = applied();
    s.Tunnel = "utun";
    cases.push_back({"tunnel name from the journal is not a utun: /1 routes stay", s,
                     {netstat(connectedTable()), deleteHost("93.184.216.34"), deleteHost("151.101.1.69"),
                      getDNS("8.8.8.8\n"), deleteHost("203.0.113.10")},
                     {}});
  }
  {
    Snapshot s = applied();
    s.BypassRoutes = std::vector<std::string>{"example.com", "93.184.216.34", "198.51.100.7"};
    s.RouteLow = s.RouteHigh = s.DNSChanged = false;
    cases.push_back({"bypass entries: not IPv4 or not in the table are skipped", s,
                     {netstat(connectedTable()), deleteHost("93.184.216.34"), deleteHost("203.0.113.10")},
                     {}});
  }
  {
    // Routes of the same destinations through somebody else's gateway or
    // interface are not ours.
    Snapshot s = applied();
    s.DNSChanged = false;
    cases.push_back({"other gateway or interface", s,
                     {netstat("0/1  utun5  UScg  utun5\n128.0.0.0/1  10.0.0.1  UGSc  en0\n"
                              "203.0.113.10  10.0.0.1  UGHS  en0\n93.184.216.34  link#6  UHLWIi  en0\n")},
                     {}});
  }
  cases.push_back({"failures are gathered in order and do not stop the rest", applied(),
                   {netstat(connectedTable()), deleteHost("93.184.216.34"), deleteHost("151.101.1.69"),
                    getDNS("10.8.0.1\n"), setDNS({"8.8.8.8", "8.8.4.4"}, 4), deleteHigh(refusedHigh), deleteLow(),
                    deleteHost("203.0.113.10")},
                   {"/usr/sbin/networksetup: exit status 4: Wi-Fi is not a recognized network service.",
                    "/sbin/route: not in table: " + std::string(trimSpace(refusedHigh))},
                   {"DNSChanged", "RouteHigh"}});
  {
    // The helper's endpoint route on a real table (macOS 10.15/11), next to
    // another VPN's routes that are left alone.
    Snapshot s;
    s.Gateway = "10.0.0.1";
    s.Endpoint = "80.169.19.180";
    s.Tunnel = "utun2";
    s.RouteEndpoint = true;
    s.RouteLow = s.RouteHigh = true;
    cases.push_back({"real table", s,
                     {netstat(macFixture("netstat-rn-vpn-5-partial.txt")),
                      {{"/sbin/route", "-n", "delete", "-inet", "-host", "80.169.19.180", "10.0.0.1"},
                       "delete host 80.169.19.180: gateway 10.0.0.1\n"}},
                     {}});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto leftHas = [&](const std::string& what) { return std::ranges::find(c.left, what) != c.left.end(); };
    Snapshot want = c.snap;
    want.RouteEndpoint = leftHas("RouteEndpoint");
    want.RouteLow = leftHas("RouteLow");
    want.RouteHigh = leftHas("RouteHigh");
    want.DNSChanged = leftHas("DNSChanged");
    if (want.BypassRoutes) std::erase_if(*want.BypassRoutes, [&](const std::string& ip) { return !leftHas(ip); });

    ScriptedRunner fake(c.steps);
    Snapshot snap = c.snap;
    EXPECT_EQ(snap.Restore(kOwnedDNS, fake.runner()), c.failures);
    EXPECT_EQ(fake.calls, fake.expected());
    EXPECT_EQ(snap, want);

    // The second run repeats only what failed, and with a table that shows
    // nothing of ours (a later tunnel's routes are not ours), it deletes
    // nothing whatever the first run left.
    if (c.failures.empty()) {
      ScriptedRunner again({netstat(connectedTable())});
      EXPECT_TRUE(snap.Restore(kOwnedDNS, again.runner()).empty());
      EXPECT_EQ(again.calls, again.expected());
    }
  }
}

}  // namespace
}  // namespace qv
