// Many tool processes at once against one state file: no change may be
// lost and no reader may see a half-written state.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "store.h"
#include "test_support.h"

namespace simmac {
namespace {

TEST(Concurrency, ParallelToolRunsKeepTheStateWhole) {
  test::StateDir dir;
  loadScenario(dir.path(), test::scenario("home-wifi"));
  constexpr int kWriters = 40;
  constexpr int kReaders = 20;
  std::vector<Outcome> written(kWriters), read(kReaders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      written[i] = test::runBinary(dir.path(), "route",
                                   {"-n", "add", "-inet", "-host", "198.18.0." + std::to_string(i + 1), "192.168.1.1"});
    });
  for (int i = 0; i < kReaders; ++i)
    threads.emplace_back([&, i] { read[i] = test::runBinary(dir.path(), "netstat", {"-rn", "-f", "inet"}); });
  for (auto& t : threads) t.join();

  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(written[i].status, 0) << written[i].err;
    EXPECT_EQ(written[i].err, "") << "writer " << i;
  }
  for (const auto& r : read) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Routing tables\n\nInternet:\n", 0), 0u);
    EXPECT_NE(r.out.find("\ndefault "), std::string::npos);
  }
  // Every writer's route is there, and the file itself is valid JSON.
  Mac mac = readState(dir.path());
  for (int i = 0; i < kWriters; ++i) {
    auto addr = *parseIPv4("198.18.0." + std::to_string(i + 1));
    EXPECT_TRUE(std::any_of(mac.routes.begin(), mac.routes.end(),
                            [&](const Route& r) { return r.host() && r.dest.addr == addr; }))
        << i;
  }
  EXPECT_EQ(readCalls(dir.path()).size(), static_cast<std::size_t>(kWriters + kReaders));
  // No temporary file is left beside the state.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace simmac
