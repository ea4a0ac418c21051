#include "network-config/route_change.h"

#include <gtest/gtest.h>

#include "network-config/scripted_runner.h"

namespace qv {
namespace {

using testing::ScriptedRunner;
using testing::Step;

const std::vector<std::string> kAddHigh = {"-n", "add", "-inet", "128.0.0.0/1", "-interface", "utun3"};
const std::vector<std::string> kDeleteHost = {"-n", "delete", "-inet", "-host", "1.2.3.4", "192.168.1.1"};

Step routeStep(const std::vector<std::string>& args, std::string output, int exit = 0) {
  std::vector<std::string> argv{"/sbin/route"};
  argv.insert(argv.end(), args.begin(), args.end());
  return {argv, std::move(output), exit};
}

// route exits 0 whether or not the kernel took the change; only the output
// tells a refusal from a success.
TEST(RouteChange, RefusalInOutputFailsLikeAFailedRun) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"add refused, both lines", kAddHigh,
       "route: writing to routing socket: File exists\nadd net 128.0.0.0: gateway utun3: File exists\n",
       "File exists"},
      {"add refused, echo only", kAddHigh, "add net 128.0.0.0: gateway utun3: File exists\n", "File exists"},
      {"delete refused, echo only", kDeleteHost, "delete host 1.2.3.4: gateway 192.168.1.1: not in table\n",
       "not in table"},
      {"delete refused, socket warning only", kDeleteHost, "route: writing to routing socket: not in table\n",
       "not in table"},
      {"add refused, unreachable", kAddHigh,
       "route: writing to routing socket: Network is unreachable\n"
       "add net 128.0.0.0: gateway utun3: Network is unreachable\n",
       "Network is unreachable"},
      // route echoes every change it made: without the echo nothing says
      // that the route was made or is gone.
      {"no output", kAddHigh, "", "изменение маршрута не подтверждено"},
      {"garbled output", kDeleteHost, "\xff\xfe<html>502 Bad Gateway</html>\n\tlink#-1 ???\n",
       "изменение маршрута не подтверждено"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner fake({routeStep(c.args, c.output)});
    auto r = routeChange(fake.runner(), c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "/sbin/route: " + c.reason + ": " + std::string(trimSpace(c.output)));
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->text(), c.reason);
    EXPECT_EQ(fake.calls, fake.expected());
  }
}

TEST(RouteChange, EchoWithoutReasonSucceeds) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {kAddHigh, "add net 128.0.0.0: gateway utun3\n"},
      {kDeleteHost, "delete host 1.2.3.4: gateway 192.168.1.1\n"},
      {kAddHigh, "add net 128.0.0.0: gateway 10.0.0.1 (10.0.0.1)\n"},
  };
  for (const auto& [args, output] : cases) {
    SCOPED_TRACE(output);
    ScriptedRunner fake({routeStep(args, output)});
    EXPECT_TRUE(routeChange(fake.runner(), args).has_value());
    EXPECT_EQ(fake.calls, fake.expected());
  }
}

TEST(RouteChange, FailedRunIsPassedOnUnchanged) {
  ScriptedRunner fake({routeStep(kDeleteHost, "route: bad address: 1.2.3.4x\n", 68)});
  auto r = routeChange(fake.runner(), kDeleteHost);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "/sbin/route: exit status 68: route: bad address: 1.2.3.4x");
  EXPECT_EQ(r.error().exitCode(), 68);
}

}  // namespace
}  // namespace qv
