// route monitor: the messages a change of routes or addresses gives, in
// route(8)'s layout, and the program that prints them until it is killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "network_moves.h"
#include "route_monitor.h"
#include "store.h"
#include "test_support.h"

extern char** environ;

namespace simmac {
namespace {

using test::rootCall;

const std::string kWhen = "Fri Dec 18 13:30:01 2026\n";

void route(Mac& mac, std::vector<std::string> args) {
  Outcome o = routeTool(mac, rootCall(std::move(args)));
  ASSERT_EQ(o.err, "");
}

// Home with an empty utun4, as an engine has just made it.
Mac withTunnel() {
  Mac mac = test::scenario("home-wifi");
  mac.interfaces.push_back(makeInterface("utun4", 19, 0x8051, 1380));
  return mac;
}

struct Change {
  const char* name;
  Mac (*before)();
  void (*change)(Mac& mac);
  std::string message;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class MonitorMessage : public testing::TestWithParam<Change> {};

TEST_P(MonitorMessage, IsWhatRouteMonitorPrints) {
  Mac before = GetParam().before();
  Mac after = before;
  GetParam().change(after);
  EXPECT_EQ(routeMessages(before, after, kWhen), std::vector<std::string>{GetParam().message});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MonitorMessage,
    testing::Values(
        Change{"host_route_added", withTunnel,
               [](Mac& m) { route(m, {"-n", "add", "-inet", "-host", "203.0.113.10", "192.168.1.1"}); },
               "\ngot message of size 124 on Fri Dec 18 13:30:01 2026\n"
               "RTM_ADD: Add Route: len 124, pid: 0, seq 0, errno 0, flags:<UP,GATEWAY,HOST,DONE,STATIC>\n"
               "locks:  inits: \n"
               "sockaddrs: <DST,GATEWAY>\n"
               " 203.0.113.10 192.168.1.1\n"},
        Change{"default_route_deleted", withTunnel, [](Mac& m) { route(m, {"-n", "delete", "default"}); },
               "\ngot message of size 124 on Fri Dec 18 13:30:01 2026\n"
               "RTM_DELETE: Delete Route: len 124, pid: 0, seq 0, errno 0, flags:<UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n"
               "locks:  inits: \n"
               "sockaddrs: <DST,GATEWAY,NETMASK>\n"
               " default 192.168.1.1 default\n"},
        // 0.0.0.0 prints as "default" whatever its mask: only the mask tells 0/1.
        Change{"half_default_into_a_utun", withTunnel,
               [](Mac& m) { route(m, {"-n", "add", "-inet", "0.0.0.0/1", "-interface", "utun4"}); },
               "\ngot message of size 133 on Fri Dec 18 13:30:01 2026\n"
               "RTM_ADD: Add Route: len 133, pid: 0, seq 0, errno 0, flags:<UP,DONE,STATIC,PRCLONING,GLOBAL>\n"
               "locks:  inits: \n"
               "sockaddrs: <DST,GATEWAY,NETMASK>\n"
               " default utun4 128.0.0.0\n"},
        Change{"scoped_default_gets_its_interface_index", withTunnel,
               [](Mac& m) { m.routes.push_back(makeRoute({0, 0}, "10.60.0.1", "en0", "UGScIg")); },
               "\ngot message of size 124 on Fri Dec 18 13:30:01 2026\n"
               "RTM_ADD: Add Route: len 124, pid: 0, seq 0, errno 0, ifscope 11, "
               "flags:<UP,GATEWAY,DONE,STATIC,PRCLONING,IFSCOPE,GLOBAL>\n"
               "locks:  inits: \n"
               "sockaddrs: <DST,GATEWAY,NETMASK>\n"
               " default 10.60.0.1 default\n"},
        // The router's link-layer entry: a MAC address as link_ntoa() writes it.
        Change{"flags_changed", withTunnel,
               [](Mac& m) {
                 for (auto& r : m.routes)
                   if (r.hasFlag('L')) r.flags = "UHLWIr";
               },
               "\ngot message of size 128 on Fri Dec 18 13:30:01 2026\n"
               "RTM_CHANGE: Change Metrics or flags: len 128, pid: 0, seq 0, errno 0, ifscope 11, "
               "flags:<UP,HOST,DONE,LLINFO,WASCLONED,IFSCOPE,ROUTER>\n"
               "locks:  inits: \n"
               "sockaddrs: <DST,GATEWAY>\n"
               " 192.168.1.1 a4.2b.b0.1d.2b.f4\n"},
        // An interface route: its gateway is an empty link address.
        Change{"subnet_route_deleted", withTunnel,
               [](Mac& m) { std::erase_if(m.routes, [](const Route& r) { return r.gateway == "link#11" && r.dest.len == 24; }); },
               "\ngot message of size 135 on Fri Dec 18 13:30:01 2026\n"
               "RTM_DELETE: Delete Route: len 135, pid: 0, seq 0, errno 0, flags:<UP,DONE,CLONING,STATIC>\n"
               "locks:  inits: \n"
               "sockaddrs: <DST,GATEWAY,NETMASK>\n"
               " 192.168.1.0  255.255.255.0\n"},
        // A point-to-point address: its peer in place of a broadcast address.
        Change{"tunnel_address_added", withTunnel,
               [](Mac& m) { m.findInterface("utun4")->inet.push_back({"10.8.0.2", 32, "10.8.0.2", ""}); },
               "\ngot message of size 80 on Fri Dec 18 13:30:01 2026\n"
               "RTM_NEWADDR: address being added to iface: len 80, metric 0, flags:\n"
               "sockaddrs: <NETMASK,IFP,IFA,BRD>\n"
               " 255.255.255.255 utun4 10.8.0.2 10.8.0.2\n"},
        Change{"wifi_address_removed", withTunnel, [](Mac& m) { m.findInterface("en0")->inet.clear(); },
               "\ngot message of size 80 on Fri Dec 18 13:30:01 2026\n"
               "RTM_DELADDR: address being removed from iface: len 80, metric 0, flags:<UP>\n"
               "sockaddrs: <NETMASK,IFP,IFA,BRD>\n"
               " 255.255.255.0 en0:a4.83.e7.1c.2d.3e 192.168.1.23 192.168.1.255\n"}),
    [](const testing::TestParamInfo<Change>& p) { return std::string(p.param.name); });

TEST(MonitorMessages, NoneWithoutAChange) {
  Mac mac = test::connectedMac();
  Mac same = mac;
  same.routes.back().source = "10.9.9.9";  // invisible, as in netstat
  same.routes.back().use = 42;
  EXPECT_EQ(routeMessages(mac, same, kWhen), std::vector<std::string>{});
}

// Each message cut to its kind and its addresses.
std::vector<std::string> summary(const std::vector<std::string>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    auto lines = test::lines(m);
    out.push_back(lines.at(2).substr(0, lines.at(2).find(':')) + lines.back());
  }
  return out;
}

struct Move {
  const char* name;
  const char* to;
  Leave how;
  std::vector<std::string> messages;  // summary()
};

void PrintTo(const Move& m, std::ostream* os) { *os << m.name; }

class MonitorSeesAJoin : public testing::TestWithParam<Move> {};

// A connected Mac's Wi-Fi joins a network: the old address and its routes
// go, the new ones come, in the kernel's order. What the kernel keeps
// through an address change gives no message at all: the helper learns of
// it only from the addresses.
TEST_P(MonitorSeesAJoin, InTheKernelsOrder) {
  Mac before = test::connectedMac();
  Mac after = before;
  ASSERT_EQ(joinNetwork(after, test::scenario(GetParam().to), GetParam().how), std::nullopt);
  EXPECT_EQ(summary(routeMessages(before, after, kWhen)), GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, MonitorSeesAJoin,
    testing::Values(
        Move{"new_lease",
             "home-wifi-new-lease",
             Leave::AddressOnly,
             {"RTM_DELETE 192.168.1.23  255.255.255.255",
              "RTM_DELADDR 255.255.255.0 en0:a4.83.e7.1c.2d.3e 192.168.1.23 192.168.1.255",
              "RTM_NEWADDR 255.255.255.0 en0:a4.83.e7.1c.2d.3e 192.168.1.57 192.168.1.255",
              "RTM_ADD 192.168.1.57  255.255.255.255"}},
        Move{"same_router_address",
             "same-router-wifi",
             Leave::AddressOnly,
             {"RTM_DELETE 192.168.1.23  255.255.255.255",
              "RTM_DELADDR 255.255.255.0 en0:a4.83.e7.1c.2d.3e 192.168.1.23 192.168.1.255",
              "RTM_NEWADDR 255.255.255.0 en0:a4.83.e7.1c.2d.3e 192.168.1.140 192.168.1.255",
              "RTM_CHANGE 192.168.1.1 5c.e9.31.a.77.12", "RTM_ADD 192.168.1.140  255.255.255.255"}},
        Move{"new_lease_interface_down",
             "home-wifi-new-lease",
             Leave::InterfaceDown,
             {"RTM_DELETE 192.168.1.23  255.255.255.255", "RTM_DELETE 203.0.113.10 192.168.1.1",
              "RTM_DELETE 93.184.216.34 192.168.1.1",
              "RTM_DELADDR 255.255.255.0 en0:a4.83.e7.1c.2d.3e 192.168.1.23 192.168.1.255",
              "RTM_NEWADDR 255.255.255.0 en0:a4.83.e7.1c.2d.3e 192.168.1.57 192.168.1.255",
              "RTM_ADD 192.168.1.57  255.255.255.255"}}),
    [](const testing::TestParamInfo<Move>& p) { return std::string(p.param.name); });

TEST(RouteMonitorCall, IsTheCommandWordAfterTheOptions) {
  struct Case {
    std::vector<std::string> args;
    bool monitor;
  };
  for (const Case& c : std::vector<Case>{{{"-n", "monitor"}, true},
                                         {{"monitor"}, true},
                                         {{"-nv", "monitor", "-inet"}, true},
                                         {{"-n", "get", "monitor"}, false},
                                         {{"-x", "monitor"}, false},
                                         {{"-n"}, false}})
    EXPECT_EQ(isRouteMonitor(c.args), c.monitor) << c.args.size() << " " << c.args[0];
}

// ---- the program ----

// route -n monitor with its standard output on a pipe.
struct Monitor {
  pid_t pid = 0;
  int out = -1;
};

Monitor startMonitor(const std::string& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("SIMMAC_STATE_DIR=", 0) != 0) env.emplace_back(*e);
  env.push_back("SIMMAC_STATE_DIR=" + dir);
  std::vector<std::string> argv{"route", "-n", "monitor"};
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Monitor m;
  int rc = posix_spawn(&m.pid, SIMMAC_BINARY, &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start " SIMMAC_BINARY);
  m.out = pipe[0];
  return m;
}

// The monitor logs its start once it has read the state it compares with.
bool waitForMonitors(const std::string& dir, std::size_t count) {
  for (int i = 0; i < 1000; ++i) {
    std::size_t n = 0;
    for (const auto& c : readCalls(dir))
      if (c.value("note", "") == "monitor") ++n;
    if (n >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// What fd gives until text holds until, for at most 10 s.
std::string readUntil(int fd, const std::string& until) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (text.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// The signal that ended pid within 3 s, 0 when it still runs (it is then killed).
int endingSignal(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return 0;
}

TEST(RouteMonitorProgram, PrintsEachChangeOnceAndEndsWithItsReader) {
  test::StateDir dir;
  loadScenario(dir.path(), test::scenario("home-wifi"));
  Monitor monitor = startMonitor(dir.path());
  ASSERT_TRUE(waitForMonitors(dir.path(), 1));

  ASSERT_EQ(test::runBinary(dir.path(), "route", {"-n", "add", "-inet", "-host", "203.0.113.10", "192.168.1.1"}).err, "");
  const std::string added = " 203.0.113.10 192.168.1.1\n";
  std::string text = readUntil(monitor.out, added);
  EXPECT_TRUE(text.starts_with("\ngot message of size 124 on ")) << text;
  EXPECT_NE(text.find("\nRTM_ADD: Add Route: len 124, pid: 0, seq 0, errno 0, flags:<UP,GATEWAY,HOST,DONE,STATIC>\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(added)) << text;

  // Watching is no change of the Mac: one call logged, nothing in diff but the route.
  nlohmann::json calls = readCalls(dir.path());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["argv"], (nlohmann::json{"-n", "monitor"}));
  EXPECT_EQ(calls[0]["status"], nullptr);
  EXPECT_EQ(test::runBinary(dir.path(), "simmac-ctl", {"diff"}).out,
            "the simulated Mac differs from its start:\n+ route 203.0.113.10 gateway 192.168.1.1 flags UGHS interface en0\n");

  ::kill(monitor.pid, SIGTERM);
  EXPECT_EQ(endingSignal(monitor.pid), SIGTERM);
  // Nothing more was printed for the rest.
  std::string rest = readUntil(monitor.out, "\n\n");
  EXPECT_EQ(rest, "");
  ::close(monitor.out);

  // A reader that goes away ends it, as SIGPIPE ends route(8).
  Monitor orphan = startMonitor(dir.path());
  ASSERT_TRUE(waitForMonitors(dir.path(), 2));
  ::close(orphan.out);
  EXPECT_EQ(endingSignal(orphan.pid), SIGPIPE);

  // A planned fault keeps it from starting.
  ASSERT_EQ(test::runBinary(dir.path(), "simmac-ctl",
                            {"fault", "route", "--match", "monitor", "--status", "71", "--stderr", "route: socket: Too many open files\n"})
                .status,
            0);
  Outcome faulted = test::runBinary(dir.path(), "route", {"-n", "monitor"});
  EXPECT_EQ(faulted.status, 71);
  EXPECT_EQ(faulted.err, "route: socket: Too many open files\n");
}

}  // namespace
}  // namespace simmac
