#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "macos-daemon/dns_record.h"
#include "macos-daemon/engine.h"
#include "macos-daemon/test_support.h"
#include "macos-daemon/tunnel.h"
#include "shared/strings.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;
using qv::testing::readFile;
using qv::testing::TempRoot;
using qv::testing::writeFile;

constexpr char kPrivateKey[] = "c2VjcmV0LXByaXZhdGUta2V5LW9mLXRoaXJ0eS10d28=";

Profile testProfile() {
  Profile p;
  p.PrivateKey = kPrivateKey;
  p.Address = "10.8.0.2/32";
  p.DNS = "10.8.0.1";
  p.ServerAddress = "10.8.0.1";
  p.ServerPublicKey = "cHVibGljLWtleS1vZi10aGUtc2VydmVyLTMyLWJ5dGU=";
  p.Endpoint = "203.0.113.10:51820";
  p.MTU = 1380;
  p.H1 = 5;
  p.H2 = 6;
  p.H3 = 7;
  p.H4 = 8;
  return p;
}

// Just enough of a Mac on home Wi-Fi for a connect: answers every tool the
// sequence runs from a small routing table and DNS setting, and records the
// runs.
struct FakeMac {
  std::set<std::string> routes;  // "0/1", "128.0/1", host addresses via the gateway
  std::vector<std::string> dns = {"192.168.1.1"};
  std::string refuseAdd;     // a route add the kernel refuses (exit 0, as macOS does)
  bool awgRefuses = false;
  std::int64_t handshake = 0;  // what the dump reports
  bool dumpFails = false;
  std::string configSeen;  // the configuration file as awg read it
  mode_t configMode = 0;
  std::string configPath;
  std::vector<Argv> calls;
  std::string tun = "utun5";
  std::string enginePath;

  Result<std::string> run(const std::string& name, const Argv& args) {
    Argv argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    calls.push_back(argv);
    const std::string what = fs::path(name).filename().string();
    if (what == "route") return route(args);
    if (what == "netstat") return netstat();
    if (what == "networksetup") return networksetup(args);
    if (what == "awg") return awg(args);
    if (what == "ifconfig" && args == Argv{"en0"}) {
      return std::string("en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
                         "\tinet 192.168.1.20 netmask 0xffffff00 broadcast 192.168.1.255\n");
    }
    if (what == "ifconfig" || what == "ping") return std::string();
    if (what == "ps") return ps(args);
    return fail("unexpected tool " + name);
  }

  // "ps -p PID -o command=": the engine's command line while its process
  // lives; exit 1 and nothing printed once it is gone.
  Result<std::string> ps(const Argv& a) {
    const pid_t pid = static_cast<pid_t>(std::stoll(a[1]));
    if (::kill(pid, 0) != 0) return fail(Error::wrap("/bin/ps: ", Error::exitStatus(1)));
    return enginePath + " -f utun\n";
  }

  Result<std::string> route(const Argv& a) {
    if (a[1] == "get") {
      if (a[2] == "-inet6") return std::string("route: writing to routing socket: not in table\n");
      const std::string& ip = a[3];
      if (routes.contains(ip)) {
        return "   route to: " + ip + "\ndestination: " + ip + "\n    gateway: 192.168.1.1\n  interface: en0\n";
      }
      if (routes.contains("0/1")) {
        return "   route to: " + ip + "\ndestination: default\n       mask: 128.0.0.0\n  interface: " + tun + "\n";
      }
      return "   route to: " + ip + "\ndestination: default\n       mask: default\n    gateway: 192.168.1.1\n"
             "  interface: en0\n";
    }
    const bool host = a[3] == "-host";
    const std::string dest = host ? a[4] : (a[3] == "0.0.0.0/1" ? "0/1" : "128.0/1");
    const std::string echo = a[1] + (host ? " host " : " net ") + a[host ? 4 : 3] + ": gateway " + a[5];
    if (a[1] == "add") {
      if (a[host ? 4 : 3] == refuseAdd) {
        return "route: writing to routing socket: File exists\n" + echo + ": File exists\n";
      }
      routes.insert(dest);
    } else {
      routes.erase(dest);
    }
    return echo + "\n";
  }

  Result<std::string> netstat() const {
    std::string out = "Routing tables\n\nInternet:\nDestination        Gateway            Flags               Netif Expire\n"
                      "default            192.168.1.1        UGScg                 en0       \n";
    for (const auto& r : routes) {
      if (r == "0/1" || r == "128.0/1") {
        out += r + "                " + tun + "              USc                 " + tun + "       \n";
      } else {
        out += r + "       192.168.1.1        UGHS                  en0       \n";
      }
    }
    return out;
  }

  Result<std::string> networksetup(const Argv& a) {
    if (a[0] == "-listnetworkserviceorder") {
      return std::string("An asterisk (*) denotes that a network service is disabled.\n(1) Wi-Fi\n"
                         "(Hardware Port: Wi-Fi, Device: en0)\n\n");
    }
    if (a[0] == "-getdnsservers") {
      if (dns.empty()) return std::string("There aren't any DNS Servers set on Wi-Fi.\n");
      return join(dns, "\n") + "\n";
    }
    dns.assign(a.begin() + 2, a.end());
    if (dns == Argv{"Empty"}) dns.clear();
    return std::string();
  }

  Result<std::string> awg(const Argv& a) {
    if (a[0] == "setconf") {
      configPath = a[2];
      configSeen = readFile(a[2]);
      struct stat sb {};
      if (::stat(a[2].c_str(), &sb) == 0) configMode = sb.st_mode & 07777;
      if (awgRefuses) {
        return fail("/awg: exit status 1: Line unrecognized: `PrivateKey = " + std::string(kPrivateKey) + "'");
      }
      return std::string();
    }
    if (dumpFails) return fail("/awg: exit status 1: Unable to access interface: No such device");
    return "cHJpdg== cHVi 51820 off\npeer (none) 203.0.113.10:51820 0.0.0.0/0 " + std::to_string(handshake) +
           " 1200 3400 25\n";
  }
};

bool processGone(std::int64_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fs::path(root_.paths().engine).parent_path());
    mac_.enginePath = root_.paths().engine;
    engineScript("printf 'utun5\\n' > \"$WG_TUN_NAME_FILE\"\n");
  }

  // The stand-in engine: writes its environment beside the tunnel-name file,
  // runs body, then waits to be stopped.
  void engineScript(const std::string& body) {
    writeFile(root_.paths().engine, "#!/bin/sh\nenv > \"$WG_TUN_NAME_FILE.env\"\n" + body + "exec sleep 30\n");
    fs::permissions(root_.paths().engine, fs::perms(0755));
  }

  Tunnel tunnel() {
    TunnelEnv env;
    env.paths = root_.paths();
    env.run = [this](const std::string& n, const Argv& a) { return mac_.run(n, a); };
    env.now = [this] { return Time{now_ * 1'000'000'000LL, 0}; };
    // Polls for the interface name take a tenth of their time for real, so
    // the stand-in engine gets to write; handshake waits are only counted.
    env.sleep = [this](std::chrono::nanoseconds d) {
      if (d == kHandshakePoll) {
        ++handshakeWaits_;
        return;
      }
      tunPolls_ += d;
      std::this_thread::sleep_for(d / 10);
    };
    env.loadProfile = [](Profile& out) -> Result<void> {
      out = testProfile();
      return {};
    };
    env.signal = sendSignal;
    env.startEngine = [this](const Paths& p) {
      auto pid = startEngineProcess(p);
      if (pid) pid_ = *pid;
      return pid;
    };
    env.reconcileExclusions = [this] { ++reconciled_; };
    return Tunnel(env);
  }

  bool journalExists() const { return fs::exists(root_.paths().state); }
  std::vector<fs::path> leftoverConfigs() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root_.paths().runDir)) {
      if (e.path().filename().string().starts_with("quorvane-awg-")) out.push_back(e.path());
    }
    return out;
  }

  TempRoot root_;
  FakeMac mac_;
  std::int64_t now_ = 1'700'000'000;
  std::int64_t pid_ = 0;
  std::chrono::nanoseconds tunPolls_{0};
  int handshakeWaits_ = 0;
  int reconciled_ = 0;
};

TEST_F(ConnectTest, HealthyConnectRecordsEveryChangeAndLeavesTheEngineRunning) {
  mac_.handshake = now_ - 5;
  ::setenv("LOG_LEVEL", "debug", 1);
  auto r = tunnel().connect();
  ::unsetenv("LOG_LEVEL");
  ASSERT_TRUE(r) << r.error().text();

  auto st = load(root_.paths());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->PID, pid_);
  EXPECT_EQ(st->DNS, "10.8.0.1");
  EXPECT_EQ(st->Network.Tunnel, "utun5");
  // The address the pins leave from, to tell a new lease later.
  EXPECT_EQ(st->Network.PhysicalAddress, "192.168.1.20");
  EXPECT_TRUE(st->Network.RouteEndpoint && st->Network.RouteLow && st->Network.RouteHigh && st->Network.DNSChanged);
  EXPECT_EQ(st->Network.DNSBefore, (OptionalList{{"192.168.1.1"}}));
  EXPECT_EQ(mac_.dns, Argv{"10.8.0.1"});
  EXPECT_EQ(reconciled_, 1);
  // The DNS change is also kept where a reboot does not erase it.
  auto record = loadDNSRecord(root_.paths());
  ASSERT_TRUE(record && *record);
  EXPECT_EQ(**record, (DNSRecord{"Wi-Fi", "10.8.0.1", OptionalList{{"192.168.1.1"}}}));

  // awg got the exact configuration in a private file that is gone now.
  EXPECT_EQ(mac_.configSeen, testProfile().AWGConfig());
  EXPECT_EQ(mac_.configMode, 0600u);
  EXPECT_TRUE(fs::path(mac_.configPath).filename().string().starts_with("quorvane-awg-"));
  EXPECT_TRUE(mac_.configPath.ends_with(".conf"));
  EXPECT_TRUE(leftoverConfigs().empty());

  // The engine saw our two entries, ours winning over the inherited one.
  const std::string env = readFile(root_.paths().tunName + ".env");
  EXPECT_NE(env.find("WG_TUN_NAME_FILE=" + root_.paths().tunName + "\n"), std::string::npos);
  EXPECT_NE(env.find("LOG_LEVEL=error\n"), std::string::npos);
  EXPECT_EQ(env.find("LOG_LEVEL=debug"), std::string::npos);

  EXPECT_EQ(::kill(static_cast<pid_t>(pid_), 0), 0);
  // The tunnel-name file stays until the next connect.
  EXPECT_TRUE(fs::exists(root_.paths().tunName));
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

TEST_F(ConnectTest, ASecondConnectWhileConnectedTouchesNothing) {
  writeFile(root_.paths().state, "{}");
  auto r = tunnel().connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "подключение уже запущено");
  EXPECT_TRUE(mac_.calls.empty());
  EXPECT_EQ(pid_, 0);
}

TEST_F(ConnectTest, AnEngineThatNeverNamesItsInterfaceIsKilled) {
  for (const std::string& body : {std::string(""), std::string("printf 'tun0\\n' > \"$WG_TUN_NAME_FILE\"\n")}) {
    engineScript(body);
    tunPolls_ = {};
    auto r = tunnel().connect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "движок не создал utun");
    EXPECT_TRUE(processGone(pid_));
    EXPECT_FALSE(journalExists());
    if (body.empty()) {
      EXPECT_EQ(tunPolls_, std::chrono::milliseconds(4000));
    }
  }
}

TEST_F(ConnectTest, AnInterfaceNameWrittenLateIsStillTaken) {
  engineScript(": > \"$WG_TUN_NAME_FILE\"\nsleep 0.1\nprintf 'utun5\\n' > \"$WG_TUN_NAME_FILE\"\n");
  mac_.handshake = now_ - 1;
  auto r = tunnel().connect();
  ASSERT_TRUE(r) << r.error().text();
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

// A service already on the tunnel's server (the servers before it lost with
// a torn record) is recorded as automatic: the disconnect never puts the
// Mac back on a server only the tunnel reaches.
TEST_F(ConnectTest, TheTunnelServerIsNeverTakenForTheUsersOwn) {
  mac_.dns = {"10.8.0.1"};
  mac_.handshake = now_ - 5;
  ASSERT_TRUE(tunnel().connect());
  auto st = load(root_.paths());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Network.DNSBefore, std::nullopt);
  auto record = loadDNSRecord(root_.paths());
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->DNSBefore, std::nullopt);
  ASSERT_TRUE(tunnel().disconnect());
  EXPECT_TRUE(mac_.dns.empty());
}

TEST_F(ConnectTest, RefusedConfigurationRestoresTheMacAndShowsNoSecret) {
  mac_.awgRefuses = true;
  auto r = tunnel().connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "AWG отклонил профиль; подробности без секретов отсутствуют");
  EXPECT_TRUE(leftoverConfigs().empty());
  EXPECT_FALSE(journalExists());
  EXPECT_TRUE(processGone(pid_));
  EXPECT_EQ(mac_.dns, Argv{"192.168.1.1"});
  EXPECT_TRUE(mac_.routes.empty());
  EXPECT_FALSE(fs::exists(root_.paths().dnsRecord));
}

TEST_F(ConnectTest, ARefusedHalfRouteFailsAtOnceAndTheRestoreRemovesWhatWasMade) {
  mac_.refuseAdd = "128.0.0.0/1";
  auto r = tunnel().connect();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("/sbin/route: File exists: ")) << r.error().text();
  EXPECT_TRUE(mac_.routes.empty());
  EXPECT_EQ(mac_.dns, Argv{"192.168.1.1"});
  EXPECT_FALSE(journalExists());
  EXPECT_TRUE(processGone(pid_));
  // No handshake wait happened: the failure came straight from the route.
  EXPECT_EQ(handshakeWaits_, 0);
}

TEST_F(ConnectTest, NoFreshHandshakeRollsBackAfterTwelveAttempts) {
  for (std::int64_t handshake : {std::int64_t{0}, now_ - 120}) {
    mac_ = FakeMac{};
    mac_.enginePath = root_.paths().engine;
    mac_.handshake = handshake;
    handshakeWaits_ = 0;
    auto r = tunnel().connect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "рукопожатие не подтверждено за 12 секунд");
    EXPECT_EQ(handshakeWaits_, 12);
    EXPECT_EQ(reconciled_, 0);
    EXPECT_FALSE(journalExists());
    EXPECT_TRUE(mac_.routes.empty());
    EXPECT_TRUE(processGone(pid_));
    // DNS was changed and put back: its record went with the journal.
    EXPECT_EQ(mac_.dns, Argv{"192.168.1.1"});
    EXPECT_FALSE(fs::exists(root_.paths().dnsRecord));
  }
}

TEST_F(ConnectTest, AFailedRollbackKeepsWhatItCouldNotUndoAndSaysBoth) {
  mac_.handshake = 0;
  auto t = tunnel();
  // The restore's table read fails, so the routes cannot be undone.
  TunnelEnv env = t.env();
  env.run = [this](const std::string& n, const Argv& a) -> Result<std::string> {
    if (fs::path(n).filename() == "netstat" && mac_.routes.size() == 3) {
      return fail("/usr/sbin/netstat: exit status 1: netstat: sysctl: Operation not permitted");
    }
    return mac_.run(n, a);
  };
  auto r = Tunnel(env).connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "рукопожатие не подтверждено за 12 секунд; откат: "
            "/usr/sbin/netstat: exit status 1: netstat: sysctl: Operation not permitted");
  // The engine was stopped, and its interface takes the /1 routes with it;
  // the server's host route is still to be undone. DNS is back.
  EXPECT_TRUE(processGone(pid_));
  auto st = load(root_.paths());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->PID, 0);
  EXPECT_TRUE(st->Network.RouteEndpoint);
  EXPECT_FALSE(st->Network.RouteLow || st->Network.RouteHigh || st->Network.DNSChanged);
  EXPECT_EQ(mac_.dns, Argv{"192.168.1.1"});
  EXPECT_FALSE(fs::exists(root_.paths().dnsRecord));
}

// A route the kernel refuses is somebody else's. When the journal cannot be
// told that the route is not ours after all, the rollback still goes by
// what connect knows and leaves that route alone.
TEST_F(ConnectTest, ARefusedRouteWhoseTakeBackWasNotWrittenIsLeftAlone) {
  mac_.refuseAdd = "128.0.0.0/1";
  auto t = tunnel();
  TunnelEnv env = t.env();
  env.run = [this](const std::string& n, const Argv& a) -> Result<std::string> {
    const bool refused = a.size() > 3 && a[1] == "add" && a[3] == mac_.refuseAdd;
    // Another program made the route since the check before connecting.
    if (refused) mac_.routes.insert("128.0/1");
    auto out = mac_.run(n, a);
    // The journal's next write fails: its temporary name is taken.
    if (refused) fs::create_directory(root_.paths().stateTmp);
    return out;
  };
  auto r = Tunnel(env).connect();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("/sbin/route: File exists: ")) << r.error().text();
  EXPECT_NE(r.error().text().find("; журнал: "), std::string::npos) << r.error().text();
  EXPECT_EQ(mac_.routes, std::set<std::string>{"128.0/1"});
  EXPECT_EQ(mac_.dns, Argv{"192.168.1.1"});
  EXPECT_FALSE(journalExists());
  EXPECT_TRUE(processGone(pid_));
}

}  // namespace
}  // namespace qv
