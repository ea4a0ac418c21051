// The engine's life as the kernel sees it: it takes the next free utun,
// and when it ends, however it ends, its interface and every route through
// it are gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "peers.h"
#include "process.h"
#include "store.h"
#include "test_support.h"

namespace simmac {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EngineExit : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the engine refuses to run without root, as on macOS";
    loadScenario(dir.path(), test::scenario("home-wifi"));
    std::filesystem::create_directory(dir.path() + "/sockets");
  }

  // Starts one engine and returns its pid and the interface it named.
  std::pair<pid_t, std::string> start(const std::string& nameFile) {
    pid_t pid = test::startBinary(dir.path(), "amneziawg-go", {"-f", "utun"}, env(nameFile));
    EXPECT_TRUE(test::waitForFile(nameFile));
    std::string name = slurp(nameFile);
    EXPECT_EQ(name.back(), '\n');
    name.pop_back();
    return {pid, name};
  }

  std::vector<std::string> env(const std::string& nameFile) {
    return {"WG_TUN_NAME_FILE=" + nameFile, "SIMMAC_ENGINE_SOCKET_DIR=" + dir.path() + "/sockets"};
  }

  Outcome tool(const std::string& name, const std::vector<std::string>& args) {
    return test::runBinary(dir.path(), name, args);
  }

  test::StateDir dir;
};

TEST_P(EngineExit, RemovesItsInterfaceAndRoutes) {
  auto [first, utun] = start(dir.path() + "/name-1");
  auto [second, next] = start(dir.path() + "/name-2");
  EXPECT_EQ(utun, "utun4");  // utun0 to utun3 belong to macOS in this scenario
  EXPECT_EQ(next, "utun5");
  std::string socket = dir.path() + "/sockets/" + utun + ".sock";
  struct stat st{};
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  EXPECT_EQ(tool("ifconfig", {utun, "inet", "10.8.0.2/32", "10.8.0.2", "alias"}).status, 0);
  EXPECT_EQ(tool("route", {"-n", "add", "-inet", "0.0.0.0/1", "-interface", utun}).err, "");
  EXPECT_EQ(tool("route", {"-n", "add", "-inet", "-host", "203.0.113.10", "192.168.1.1"}).err, "");
  EXPECT_NE(tool("route", {"-n", "get", "1.1.1.1"}).out.find("interface: " + utun), std::string::npos);

  ::kill(first, GetParam());
  int status = 0;
  ::waitpid(first, &status, 0);

  EXPECT_EQ(tool("ifconfig", {utun}).err, "ifconfig: interface " + utun + " does not exist\n");
  std::string table = tool("netstat", {"-rn", "-f", "inet"}).out;
  EXPECT_EQ(table.find(utun), std::string::npos) << table;
  EXPECT_NE(table.find("203.0.113.10"), std::string::npos);  // not through the tunnel: stays
  EXPECT_NE(tool("route", {"-n", "get", "1.1.1.1"}).out.find("interface: en0"), std::string::npos);
  // Only a caught signal lets the engine remove its socket.
  EXPECT_EQ(::lstat(socket.c_str(), &st) == 0, GetParam() == SIGKILL);
  // The other engine is untouched.
  EXPECT_EQ(tool("ifconfig", {next}).status, 0);

  ::kill(second, SIGTERM);
  ::waitpid(second, &status, 0);
  Outcome diff = tool("simmac-ctl", {"diff"});
  EXPECT_EQ(diff.status, 1);
  EXPECT_EQ(diff.out, "the simulated Mac differs from its start:\n+ route 203.0.113.10 gateway 192.168.1.1 flags UGHS interface en0\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, EngineExit, testing::Values(SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& p) { return p.param == SIGTERM ? "SIGTERM" : "SIGKILL"; });

TEST(EngineLiveness, ARecordedProcessCountsOnlyWithItsStartTime) {
  Mac mac = test::scenario("home-wifi");
  auto self = processStartTime(::getpid());
  ASSERT_TRUE(self);
  struct Case {
    pid_t pid;
    std::uint64_t start;
    bool alive;
  };
  for (const Case& c : {Case{::getpid(), *self, true}, Case{::getpid(), *self + 1, false}, Case{0, 0, false}}) {
    Mac m = mac;
    m.interfaces.push_back(makeInterface("utun4", 30, 0x8051, 1420));
    m.routes.push_back(makeRoute(*parseCIDR("0.0.0.0/1"), "utun4", "utun4", "UScg"));
    Engine e;
    e.pid = c.pid;
    e.startTime = c.start;
    e.interface = "utun4";
    m.engines.push_back(e);
    pruneDeadEngines(m);
    EXPECT_EQ(m.engines.size(), c.alive ? 1u : 0u);
    EXPECT_EQ(m.findInterface("utun4") != nullptr, c.alive);
    EXPECT_EQ(m.routes.size(), mac.routes.size() + (c.alive ? 1 : 0));
  }
}

}  // namespace
}  // namespace simmac
