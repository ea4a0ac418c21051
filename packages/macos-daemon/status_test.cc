#include <gtest/gtest.h>

#include <functional>

#include "macos-daemon/kill_switch.h"
#include "macos-daemon/test_support.h"
#include "macos-daemon/tunnel.h"
#include "network-config/scripted_runner.h"
#include "shared/build_config.h"

namespace qv {
namespace {

using testing::Argv;
using testing::macFixture;
using testing::ScriptedRunner;
using testing::Step;
using testing::TempRoot;

constexpr std::int64_t kNow = 1714567000;  // seconds; the tests' clock
constexpr char kTun[] = "utun3";           // the interface of the route sample

State statusJournal() {
  State st;
  st.Network.Gateway = "192.168.1.1";
  st.Network.PhysicalInterface = "en0";
  st.Network.DNSService = "Wi-Fi";
  st.Network.Endpoint = "203.0.113.7";
  st.Network.Tunnel = kTun;
  st.Network.RouteEndpoint = st.Network.RouteLow = st.Network.RouteHigh = st.Network.DNSChanged = true;
  st.PID = 4242;
  st.DNS = "10.8.0.1";
  st.Started = Time{1714566896LL * 1'000'000'000 + 987'654'321, 3 * 3600};
  return st;
}

std::string dump(const std::string& peerTail) {
  return "cHJpdmF0ZQ== cHVibGlj 51820 off\ncGVlcg== (none) 203.0.113.7:51820 0.0.0.0/0 " + peerTail + "\n";
}

std::string handshakeAgo(std::int64_t seconds) { return dump(std::to_string(kNow - seconds) + " 1024 2048 off"); }

// What a tool answers: its combined output and exit status.
struct Answer {
  std::string output;
  int exit = 0;
};

// The status checks in their order, each with a healthy answer.
struct Tools {
  Answer ifconfig{macFixture("ifconfig-utun-1.txt")};
  Answer route4{macFixture("route-get-utun-nogateway-2.txt")};
  Answer dns{"10.8.0.1\n"};
  Answer route6{macFixture("route-get-inet6-not-in-table-1.stderr.txt")};  // exit 0 on macOS
  Answer awg{handshakeAgo(10)};

  // The checks' runs for the tunnel tun, all five or the first n.
  std::vector<Step> steps(const std::string& tun, const Paths& p, std::size_t n = 5) const {
    std::vector<Step> all = {
        {{kIfconfig, tun}, ifconfig.output, ifconfig.exit},
        {{kRoute, "-n", "get", "-inet", "1.1.1.1"}, route4.output, route4.exit},
        {{kNetworksetup, "-getdnsservers", "Wi-Fi"}, dns.output, dns.exit},
        {{kRoute, "-n", "get", "-inet6", "2606:4700:4700::1111"}, route6.output, route6.exit},
        {{p.awg, "show", tun, "dump"}, awg.output, awg.exit},
    };
    all.resize(n);
    return all;
  }
};

// A temporary root and scripted tools for one status run.
struct StatusWorld {
  Tunnel tunnel(bool profile = true) {
    TunnelEnv env;
    env.paths = tmp.paths();
    env.run = tools.runner();
    env.now = [] { return Time{kNow * 1'000'000'000 + 500'000'000, 0}; };
    env.sleep = [](std::chrono::nanoseconds) {};
    env.signal = [](std::int64_t, int) -> Result<void> { return fail("no signals in status"); };
    env.loadProfile = [profile](Profile& p) -> Result<void> {
      if (!profile) return fail(Error::sys("open profile.conf", ENOENT));
      p.Endpoint = "203.0.113.7:51820";
      p.DNS = "10.8.0.1";
      p.MTU = 1280;
      return {};
    };
    return Tunnel(std::move(env));
  }

  void script(std::vector<Step> steps) { tools = ScriptedRunner(std::move(steps)); }

  TempRoot tmp;
  ScriptedRunner tools;
};

// What every answer with a readable journal carries.
Response base(const std::string& tun = kTun) {
  Response r;
  r.OK = true;
  r.Status = "connecting";
  r.Interface = tun;
  r.Endpoint = "203.0.113.7:51820";
  r.DNS = "10.8.0.1";
  r.MTU = 1280;
  r.ConnectedSince = "2024-05-01T15:34:56+03:00";
  return r;
}

Response broken(std::string error = {}, const std::string& tun = kTun) {
  Response r = base(tun);
  r.OK = false;
  r.Status = "error";
  r.Error = std::move(error);
  return r;
}

Response peer(const char* status, std::int64_t handshake) {
  Response r = base();
  r.Status = status;
  r.LastHandshake = handshake;
  r.RX = 1024;
  r.TX = 2048;
  return r;
}

TEST(Status, ChecksInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::function<void(Tools&)> tools;
    std::size_t calls;  // how many of the five checks ran
    Response want;
    std::string tun = kTun;
    std::string stranded = {};
  };
  const std::string other = macFixture("route-get-utun-nogateway-2.txt");
  std::string viaUtun30 = other;
  viaUtun30.replace(viaUtun30.find("utun3"), 5, "utun30");

  const Case cases[] = {
      {"healthy", [](Tools&) {}, 5, peer("connected", kNow - 10)},
      {"name not utun plus digits", [](Tools&) {}, 0, broken({}, "en0"), "en0"},
      {"empty name", [](Tools&) {}, 0, broken({}, ""), ""},
      {"the Mac moved to a network the tunnel cannot take over: it waits", [](Tools&) {}, 0,
       [] {
         Response r = base();
         r.Status = "reconnecting";
         r.Waiting =
             "Сеть сменилась, и туннель не может работать в ней: VPN-подсеть конфликтует с локальной сетью или другим "
             "маршрутом. Туннель ждёт другой сети и перейдёт в неё сам.";
         return r;
       }(),
       kTun, "VPN-подсеть конфликтует с локальной сетью или другим маршрутом"},
      {"interface gone", [](Tools& t) { t.ifconfig = {macFixture("ifconfig-missing-interface-1.stderr.txt"), 1}; },
       1, broken()},
      {"default route taken by the physical network",
       [](Tools& t) { t.route4 = {macFixture("route-get-host-1.txt")}; }, 2,
       broken("IPv4-маршрут больше не ведёт в VPN")},
      {"route to another utun whose name starts like ours", [&](Tools& t) { t.route4 = {viaUtun30}; }, 2,
       broken("IPv4-маршрут больше не ведёт в VPN")},
      {"no IPv4 route", [](Tools& t) { t.route4 = {"route: writing to routing socket: not in table\n"}; }, 2,
       broken("IPv4-маршрут больше не ведёт в VPN")},
      {"route tool fails", [](Tools& t) { t.route4 = {"route: bad address: 1.1.1.1", 68}; }, 2,
       broken("IPv4-маршрут больше не ведёт в VPN")},
      {"DNS changed by the user", [](Tools& t) { t.dns = {macFixture("networksetup-getdnsservers-list-1.txt")}; }, 3,
       broken("DNS службы больше не соответствует профилю")},
      {"DNS cleared", [](Tools& t) { t.dns = {macFixture("networksetup-getdnsservers-empty-1.txt")}; }, 3,
       broken("DNS службы больше не соответствует профилю")},
      {"DNS ours plus another", [](Tools& t) { t.dns = {"10.8.0.1\n8.8.8.8\n"}; }, 3,
       broken("DNS службы больше не соответствует профилю")},
      {"service gone", [](Tools& t) { t.dns = {macFixture("networksetup-unknown-service-1.txt"), 4}; }, 3,
       broken("DNS службы больше не соответствует профилю")},
      {"DNS with surrounding blanks", [](Tools& t) { t.dns = {"  10.8.0.1 \n"}; }, 5, peer("connected", kNow - 10)},
      {"IPv6 route appeared", [](Tools& t) { t.route6 = {macFixture("route-get-default-1.txt")}; }, 4,
       broken("Обнаружен внешний IPv6-маршрут")},
      {"IPv6 lookup tool fails", [](Tools& t) { t.route6 = {"route: bad address", 68}; }, 5,
       peer("connected", kNow - 10)},
      {"engine not answering", [](Tools& t) { t.awg = {"Unable to access interface: No such file", 1}; }, 5,
       broken()},
      {"no peer yet", [](Tools& t) { t.awg = {"cHJpdmF0ZQ== cHVibGlj 51820 off\n"}; }, 5, base()},
      {"short peer line", [](Tools& t) { t.awg = {dump("0 5")}; }, 5, base()},
      {"handshake 179 s old", [](Tools& t) { t.awg = {handshakeAgo(179)}; }, 5, peer("connected", kNow - 179)},
      {"handshake 180 s old", [](Tools& t) { t.awg = {handshakeAgo(180)}; }, 5, peer("reconnecting", kNow - 180)},
      {"no handshake", [](Tools& t) { t.awg = {dump("0 1024 2048 off")}; }, 5, peer("reconnecting", 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusWorld w;
    State st = statusJournal();
    st.Network.Tunnel = c.tun;
    st.Stranded = c.stranded;
    ASSERT_TRUE(save(w.tmp.paths(), st));
    Tools t;
    c.tools(t);
    w.script(t.steps(c.tun, w.tmp.paths(), c.calls));

    EXPECT_EQ(w.tunnel().status(), c.want);
    EXPECT_EQ(w.tools.calls, w.tools.expected());
  }
}

// The kill switch's fields: the setting whenever it is on, the block
// whenever one is in force and the tunnel is not up; an outside IPv6 route
// is no error with the switch on, as pf keeps IPv6 on the link.
TEST(Status, KillSwitchFields) {
  struct Case {
    const char* name;
    bool on;
    bool blockRecord;
    bool journal;
    Answer awg;
    Answer route6;
    const char* status;
    bool blocked;
  };
  const Answer outside6{macFixture("route-get-default-1.txt")};
  const Answer no6{macFixture("route-get-inet6-not-in-table-1.stderr.txt")};
  const Case cases[] = {
      {"off, nothing in force", false, false, true, {handshakeAgo(10)}, no6, "connected", false},
      {"on, connected", true, true, true, {handshakeAgo(10)}, no6, "connected", false},
      {"on, connected, outside IPv6 route", true, true, true, {handshakeAgo(10)}, outside6, "connected", false},
      {"on, engine quiet", true, true, true, {handshakeAgo(400)}, no6, "reconnecting", true},
      {"on, disconnected, blocked", true, true, false, {}, no6, "disconnected", true},
      {"on, disconnected, no block yet", true, false, false, {}, no6, "disconnected", false},
      {"off, a killed helper's block left", false, true, false, {}, no6, "disconnected", true},
      // The block, not the setting, keeps IPv6 on the link: with the
      // setting on and no block in force an outside route is an error.
      {"on, no block in force, outside IPv6 route", true, false, true, {handshakeAgo(10)}, outside6, "error", false},
      {"off, a block still in force, outside IPv6 route", false, true, true, {handshakeAgo(10)}, outside6, "connected",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusWorld w;
    const Paths& paths = w.tmp.paths();
    if (c.on) {
      ASSERT_TRUE(saveKillSwitch(paths, true));
    }
    if (c.blockRecord) testing::writeFile(paths.block, encodeBlockRecord({}), 0600, ::getuid());
    if (c.journal) {
      ASSERT_TRUE(save(paths, statusJournal()));
      Tools t;
      t.awg = c.awg;
      t.route6 = c.route6;
      std::vector<Step> steps = t.steps(kTun, paths);
      if (c.blockRecord) steps.erase(steps.begin() + 3);  // no IPv6 check
      if (std::string_view(c.status) == "error") steps.resize(4);  // stops at the IPv6 check
      w.script(steps);
    }
    Response r = w.tunnel().status();
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.OK, std::string_view(c.status) != "error");
    EXPECT_EQ(r.KillSwitch, c.on);
    EXPECT_EQ(r.Blocked, c.blocked ? "Kill Switch: трафик заблокирован до подключения или отключения" : "");
    EXPECT_EQ(w.tools.calls, w.tools.expected());
  }
}

// A recorded block counts only while pf holds it: pf stopped, the
// reference gone or the main ruleset replaced leave the traffic free, and
// status says so instead of "blocked" (the IPv6 check then runs again).
TEST(Status, ABlockPfNoLongerHoldsIsNotBlocked) {
  const Argv info{kPfctl, "-s", "info"};
  const Argv references{kPfctl, "-s", "References"};
  const Argv anchorRules{kPfctl, "-a", "com.apple/quorvane", "-s", "rules"};
  const Argv mainRules{kPfctl, "-s", "rules"};
  const std::string enabled = "Status: Enabled for 0 days 00:01:02           Debug: Urgent\n";
  const std::string held = "TOKENS:\nPID      Process Name                TOKEN                     TIMESTAMP\n"
                           "312      quorvane                    777      0 days 00:00:05\n";
  const std::string system = "anchor \"com.apple/*\" all\n";
  const std::string lapsedNow = "Kill Switch: блокировка сейчас не действует и будет восстановлена";
  struct Case {
    const char* name;
    std::vector<Step> pf;
    std::string cause;  // recorded by the supervisor's last try
    bool connected;     // with a journal (IPv6 checked unless in force)
    std::string blocked;
    std::string lapsed;
  };
  const std::vector<Step> holds = {{info, enabled}, {references, held}, {anchorRules, "block drop out quick all\n"},
                                   {mainRules, system}};
  const Case cases[] = {
      {"holds", holds, "", false, kBlockedText, ""},
      {"pf stopped", {{info, "Status: Disabled for 0 days 00:00:03\n"}}, "", false, "", lapsedNow},
      {"reference dropped",
       {{info, enabled}, {references, "No pf starter references held\n"}, {anchorRules, "block drop out quick all\n"},
        {mainRules, system}},
       "",
       false,
       "",
       lapsedNow},
      {"main ruleset replaced, not put back",
       {{info, enabled}, {references, held}, {anchorRules, "block drop out quick all\n"}, {mainRules, ""}},
       "основной набор правил pf (/etc/pf.conf) не ведёт к якорю Kill Switch",
       false,
       "",
       "Kill Switch: блокировка не действует, восстановить её не удалось: основной набор правил pf (/etc/pf.conf) не "
       "ведёт к якорю Kill Switch"},
      {"pf unreadable: taken at its word", {{info, "", 1}}, "", false, kBlockedText, ""},
      {"connected, holds", holds, "", true, "", ""},
      {"connected, pf stopped", {{info, "Status: Disabled for 0 days 00:00:03\n"}}, "", true, "", lapsedNow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusWorld w;
    const Paths& paths = w.tmp.paths();
    BlockRecord record;
    record.Token = "777";
    record.Lapsed = c.cause;
    testing::writeFile(paths.block, encodeBlockRecord(record), 0600, ::getuid());
    std::vector<Step> steps = c.pf;
    if (c.connected) {
      ASSERT_TRUE(save(paths, statusJournal()));
      std::vector<Step> checks = Tools{}.steps(kTun, paths);
      if (c.lapsed.empty()) checks.erase(checks.begin() + 3);  // no IPv6 check under a block in force
      steps.insert(steps.end(), checks.begin(), checks.end());
    }
    w.script(steps);
    Response r = w.tunnel().status();
    EXPECT_EQ(r.Status, c.connected ? "connected" : "disconnected");
    EXPECT_EQ(r.Blocked, c.blocked);
    EXPECT_EQ(r.BlockLapsed, c.lapsed);
    EXPECT_EQ(w.tools.calls, w.tools.expected());
  }
}

TEST(Status, WithoutJournal) {
  StatusWorld w;
  Response want;
  want.OK = true;
  want.Status = "disconnected";
  EXPECT_EQ(w.tunnel(false).status(), want);

  want.Endpoint = "203.0.113.7:51820";
  want.DNS = "10.8.0.1";
  want.MTU = 1280;
  EXPECT_EQ(w.tunnel(true).status(), want);
  EXPECT_TRUE(w.tools.calls.empty());
}

TEST(Status, CorruptJournal) {
  for (const char* text : {"{\"Network\":", "", "{\"PID\":\"4242\"}"}) {
    StatusWorld w;
    testing::writeFile(w.tmp.paths().state, text);
    Response want;
    want.OK = false;
    want.Error = "повреждён журнал состояния";
    EXPECT_EQ(w.tunnel().status(), want) << text;
    EXPECT_TRUE(w.tools.calls.empty());
  }
}

TEST(Status, ConnectedSinceKeepsTheRecordedZone) {
  struct Case {
    Time started;
    const char* want;
  };
  const Case cases[] = {
      {{1714566896LL * 1'000'000'000 + 999'999'999, 0}, "2024-05-01T12:34:56Z"},
      {{1714566896LL * 1'000'000'000, -(4 * 3600)}, "2024-05-01T08:34:56-04:00"},
  };
  for (const auto& c : cases) {
    StatusWorld w;
    State st = statusJournal();
    st.Started = c.started;
    ASSERT_TRUE(save(w.tmp.paths(), st));
    w.script(Tools{}.steps(kTun, w.tmp.paths()));
    EXPECT_EQ(w.tunnel().status().ConnectedSince, c.want);
  }
}

TEST(Diagnose, ChecksTheExternalAddressOnlyThroughAConfirmedTunnel) {
  const Argv curl = {kCurl,         "-4", "--fail", "--silent", "--show-error", "--max-time", "6",
                     "--interface", kTun, kEchoURL};
  struct Case {
    const char* name;
    std::int64_t handshakeAge;
    Answer answer;
    const char* externalIP;
    const char* diagnosticError;
    bool asked;
  };
  const Case cases[] = {
      {"IPv4", 10, {"203.0.113.9\n"}, "203.0.113.9", "", true},
      {"IPv4-mapped IPv6", 10, {"::ffff:203.0.113.9"}, "::ffff:203.0.113.9", "", true},
      {"IPv6", 10, {"2001:db8::1\n"}, "", "Источник вернул не IPv4", true},
      {"HTML page", 10, {"<html><body>203.0.113.9</body></html>"}, "", "Источник вернул не IPv4", true},
      {"empty answer", 10, {""}, "", "Источник вернул не IPv4", true},
      {"tool fails", 10, {"curl: (28) Operation timed out", 28}, "", "HTTPS-проверка внешнего IP не удалась", true},
      {"reconnecting", 180, {"203.0.113.9"}, "", "Внешний IP проверяется только при подтверждённом туннеле",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusWorld w;
    ASSERT_TRUE(save(w.tmp.paths(), statusJournal()));
    Tools t;
    t.awg = {handshakeAgo(c.handshakeAge)};
    std::vector<Step> script = t.steps(kTun, w.tmp.paths());
    if (c.asked) script.push_back({curl, c.answer.output, c.answer.exit});
    w.script(script);

    Response want = peer(c.handshakeAge < 180 ? "connected" : "reconnecting", kNow - c.handshakeAge);
    want.ExternalIP = c.externalIP;
    want.DiagnosticError = c.diagnosticError;
    EXPECT_EQ(w.tunnel().diagnose(), want);
    EXPECT_EQ(w.tools.calls, w.tools.expected());
  }

  // Not connected at all: no request either.
  StatusWorld w;
  Response d = w.tunnel().diagnose();
  EXPECT_EQ(d.Status, "disconnected");
  EXPECT_EQ(d.DiagnosticError, "Внешний IP проверяется только при подтверждённом туннеле");
  EXPECT_TRUE(w.tools.calls.empty());
}

}  // namespace
}  // namespace qv
