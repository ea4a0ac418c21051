#include "macos-daemon/engine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <limits>

#include "shared/constants.h"
#include "shared/platform.h"

namespace qv {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The interface line of a dump, then peer lines:
// public-key preshared-key endpoint allowed-ips latest-handshake rx tx keepalive
constexpr char kIface[] = "cHJpdmF0ZQ== cHVibGlj 51820 off\n";

TEST(EngineDump, ReadsTheFirstPeer) {
  struct Case {
    std::string dump;
    std::optional<PeerStats> want;
  };
  const std::string peer = "cGVlcg== (none) 203.0.113.7:51820 0.0.0.0/0 ";
  const Case cases[] = {
      {"", std::nullopt},
      {kIface, std::nullopt},
      {std::string(kIface) + "cGVlcg== (none) 203.0.113.7:51820 0.0.0.0/0 1714566896 1000", std::nullopt},
      {std::string(kIface) + peer + "1714566896 1024 2048 off\n", PeerStats{1714566896, 1024, 2048}},
      // Only the first peer counts; tabs and runs of blanks separate fields.
      {std::string(kIface) + "cGVlcg==\t(none)\t203.0.113.7:51820\t0.0.0.0/0\t17\t  5\t6\t25\n" + peer + "99 99 99 off",
       PeerStats{17, 5, 6}},
      {std::string(kIface) + peer + "0 0 0", PeerStats{0, 0, 0}},
      // Not a number reads as 0.
      {std::string(kIface) + peer + "never 12x -5 off", PeerStats{0, 0, 0}},
      {std::string(kIface) + peer + "+12 +1 1.5 off", PeerStats{12, 0, 0}},
      // Beyond the 64-bit range: the limit in that direction.
      {std::string(kIface) + peer + "9223372036854775807 18446744073709551615 0", PeerStats{kI64Max, kU64Max, 0}},
      {std::string(kIface) + peer + "9223372036854775808 18446744073709551616 99999999999999999999999",
       PeerStats{kI64Max, kU64Max, kU64Max}},
      {std::string(kIface) + peer + "-9223372036854775808 1 1", PeerStats{kI64Min, 1, 1}},
      {std::string(kIface) + peer + "-9223372036854775809 1 1", PeerStats{kI64Min, 1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDump(c.dump), c.want) << c.dump;
  }
}

TEST(EngineCommand, RecognisesOnlyTheEnginePath) {
  const std::string engine = kEnginePath;
  struct Case {
    std::string line;
    bool engine;
  };
  const Case cases[] = {
      {engine, true},
      {engine + " -f utun", true},
      {"  " + engine + " -f utun\n", true},
      {engine + "-old -f utun", false},
      {engine + "2", false},
      {engine + "\t-f utun", false},
      {"/bin/sh -c " + engine, false},
      {"/bin/zsh", false},
      {"<defunct>", false},
      {"", false},
      {"/Library/Application Support/Quorvane/bin/amneziawg", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isEngineCommand(c.line, engine), c.engine) << c.line;
  }
}

TEST(EngineSignal, StopsARealChildAndReportsAGoneOne) {
  auto pid = platform::spawn("/bin/sleep", {"30"}, {});
  ASSERT_TRUE(pid) << pid.error().text();
  ASSERT_TRUE(sendSignal(*pid, SIGTERM));
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);

  auto gone = sendSignal(*pid, SIGTERM);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().sysErrno(), ESRCH);
}

TEST(EngineSignal, RefusesIdsThatNameGroupsOrNothing) {
  // Signal 0 only checks, so a broken guard could do no harm here.
  for (std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-42}, std::int64_t{1} << 40}) {
    auto r = sendSignal(pid, 0);
    ASSERT_FALSE(r) << pid;
    EXPECT_EQ(r.error().sysErrno(), EINVAL);
  }
}

}  // namespace
}  // namespace qv
