// The call log: what each tool run leaves behind for a test to read.
#include <gtest/gtest.h>

#include "store.h"
#include "test_support.h"

namespace simmac {
namespace {

TEST(Calls, EachEntryCarriesWhenItWasWritten) {
  test::StateDir dir;
  loadScenario(dir.path(), test::scenario("home-wifi"));
  const std::int64_t before = nowMs();
  EXPECT_EQ(test::runBinary(dir.path(), "route", {"-n", "get", "1.1.1.1"}).status, 0);
  EXPECT_EQ(test::runBinary(dir.path(), "sw_vers", {"-productVersion"}).status, 0);
  const std::int64_t after = nowMs();

  nlohmann::json calls = readCalls(dir.path());
  ASSERT_EQ(calls.size(), 2u);
  const std::int64_t first = calls[0]["time_ms"], second = calls[1]["time_ms"];
  EXPECT_LE(before, first);
  EXPECT_LE(first, second);
  EXPECT_LE(second, after);
}

}  // namespace
}  // namespace simmac
