// The sandbox puts the stand-ins where the helper looks for them, runs the
// engine at its real path, and leaves the host as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace simmac {
namespace {

const std::string kRun = SIMMAC_SANDBOX_RUN;

class Sandbox : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the sandbox needs root";
    if (test::runProgram("/usr/bin/unshare", {"--mount", "--net", "--pid", "--fork", "true"}).status != 0)
      GTEST_SKIP() << "no namespaces here";
  }

  Outcome inside(std::vector<std::string> command, const std::string& scenario = "home-wifi") {
    std::vector<std::string> args{"--simmac", SIMMAC_BINARY, "--scenario", scenario, "--"};
    args.insert(args.end(), command.begin(), command.end());
    return test::runProgram(kRun, args);
  }
};

TEST_F(Sandbox, RouteGetPrintsWhatAMacPrints) {
  Outcome o = inside({"/sbin/route", "-n", "get", "1.1.1.1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, test::fixture("route-get-host-1.txt"));
}

TEST_F(Sandbox, ToolsAtTheirMacPathsShareOneState) {
  Outcome o = inside({"/bin/bash", "-c",
                      "/sbin/route -n add -inet -host 203.0.113.10 192.168.1.1 >/dev/null && "
                      "/usr/sbin/netstat -rn -f inet && /usr/sbin/networksetup -getdnsservers Wi-Fi && "
                      "/usr/bin/sw_vers -productVersion && simmac-ctl diff"});
  EXPECT_EQ(o.status, 1) << o.err;  // the diff finds the added route
  Mac mac = test::scenario("home-wifi");
  Outcome add = routeTool(mac, test::rootCall({"-n", "add", "-inet", "-host", "203.0.113.10", "192.168.1.1"}));
  std::string expected = netstatTool(mac, test::rootCall({"-rn", "-f", "inet"})).out + "192.168.1.1\n14.5\n" +
                         "the simulated Mac differs from its start:\n" +
                         "+ route 203.0.113.10 gateway 192.168.1.1 flags UGHS interface en0\n";
  EXPECT_EQ(o.out, expected);
}

TEST_F(Sandbox, EngineRunsAtItsRealPathAndOnlyLoopbackExists) {
  Outcome o = inside({"/bin/bash", "-c",
                      "E='/Library/Application Support/Quorvane/bin/amneziawg-go'; "
                      "WG_TUN_NAME_FILE=/var/run/quorvane-tun-name \"$E\" -f utun & "
                      "for i in $(seq 500); do [ -s /var/run/quorvane-tun-name ] && break; sleep 0.01; done; "
                      "/bin/ps -p $! -o command=; cat /var/run/quorvane-tun-name; "
                      "[ -S /var/run/amneziawg/utun4.sock ] && echo socket; "
                      "stat -c '%a %u' '/Library/Application Support/Quorvane/profile.conf'; "
                      "ip -o link | cut -d' ' -f2"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "/Library/Application Support/Quorvane/bin/amneziawg-go -f utun\nutun4\nsocket\n600 0\nlo:\n");
}

TEST_F(Sandbox, NothingIsLeftOnTheHost) {
  struct stat before{};
  ASSERT_EQ(::lstat("/usr/sbin", &before), 0);
  Outcome o = inside({"/bin/true"});
  EXPECT_EQ(o.status, 0) << o.err;
  struct stat st{};
  EXPECT_NE(::lstat("/run/simmac", &st), 0);
  EXPECT_NE(::lstat("/run/simmac-sandbox", &st), 0);
  EXPECT_NE(::lstat("/usr/sbin/networksetup", &st), 0);
  EXPECT_NE(::lstat("/Library/Application Support", &st), 0);
}

TEST_F(Sandbox, ServiceStartRefusesOutsideTheSandbox) {
  std::string sandboxCommand = kRun.substr(0, kRun.rfind('/')) + "/sandbox";
  Outcome o = test::runProgram(sandboxCommand, {"start-service"});
  EXPECT_EQ(o.status, 125);
  EXPECT_NE(o.err.find("not inside the sandbox"), std::string::npos) << o.err;
}

TEST_F(Sandbox, CommandStatusComesBack) {
  EXPECT_EQ(inside({"/bin/sh", "-c", "exit 7"}).status, 7);
}

}  // namespace
}  // namespace simmac
