#include "network-config/command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// The tools under test are tiny shell scripts; the runner itself starts
// /bin/sh by path with separate arguments, as it does every tool.
Result<std::string> sh(const std::string& script, std::chrono::milliseconds limit = 5s) {
  return CommandWithin("/bin/sh", {"-c", script}, limit);
}

TEST(Command, Success) {
  struct {
    const char* name;
    std::string script;
    std::string output;
  } cases[] = {
      {"no output", "exit 0", ""},
      {"output untrimmed", "printf '  a  \\n\\n'", "  a  \n\n"},
      {"stdout and stderr in write order", "echo 1; echo 2 >&2; echo 3; echo 4 >&2", "1\n2\n3\n4\n"},
      {"warnings on stderr still succeed", "echo 'warning: x' >&2; echo 'gateway: 10.0.0.1'",
       "warning: x\ngateway: 10.0.0.1\n"},
      {"standard input is empty", "cat; echo done", "done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sh(c.script);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, c.output);
  }
}

TEST(Command, ArgumentsAreNotSplitOrExpanded) {
  auto r = Command("/bin/sh", {"-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", "*", ""});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, "a b|$HOME|*||");
}

TEST(Command, Failures) {
  struct {
    const char* name;
    std::string script;
    std::string error;
    std::optional<int> exitCode;
  } cases[] = {
      {"line surrounded by blanks", "printf '  \\n\\t bad thing  \\n\\n'; exit 1", "/bin/sh: exit status 1: bad thing",
       1},
      {"no output", "exit 3", "/bin/sh: exit status 3: ", 3},
      {"both streams", "echo out; echo err >&2; exit 2", "/bin/sh: exit status 2: out\nerr", 2},
      {"killed by another signal", "kill -TERM $$", "/bin/sh: signal: terminated: ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sh(c.script);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(r.error().exitCode(), c.exitCode);
  }
}

TEST(Command, MissingTool) {
  auto r = Command("/nonexistent/quorvane-tool", {"-n"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text().rfind("/nonexistent/quorvane-tool: ", 0), 0u) << r.error().text();
  EXPECT_TRUE(r.error().isNotExist());
  EXPECT_FALSE(r.error().exitCode().has_value());
}

TEST(Command, KilledAtTheLimit) {
  auto start = std::chrono::steady_clock::now();
  auto r = sh("echo started; exec sleep 30", 200ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "/bin/sh: signal: killed: started");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->text(), "signal: killed");
  EXPECT_EQ(r.error().signal(), SIGKILL);
  EXPECT_FALSE(r.error().exitCode().has_value());
  // The tool's own end is not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Command, KilledAtTheLimitAfterClosingItsOutput) {
  auto r = sh("exec >/dev/null 2>&1; exec sleep 30", 200ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().signal(), SIGKILL);
}

// A tool that leaves a child holding its output open: reading stops a
// short while after the tool's end, and what the child writes later is not
// the tool's output.
TEST(Command, OutputOfAChildLeftBehindIsNotWaitedFor) {
  auto r = sh("echo done; (sleep 2; echo late) & exit 3", 20s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "/bin/sh: exit status 3: done");
  r = sh("echo done; (sleep 2; echo late) &", 20s);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, "done\n");
}

TEST(Field, Lines) {
  struct {
    const char* name;
    std::string s;
    std::string k;
    std::string want;
  } cases[] = {
      {"blanks before keys", "   gateway: 192.168.1.1\n  interface: en0", "gateway", "192.168.1.1"},
      {"second line", "   gateway: 192.168.1.1\n  interface: en0", "interface", "en0"},
      {"case matters", "   gateway: 192.168.1.1\n  interface: en0", "Gateway", ""},
      {"first match wins even when empty", "gateway:\ngateway: 10.0.0.1", "gateway", ""},
      {"IPv6 with zone", "destination: fe80::1%utun3\n", "destination", "fe80::1%utun3"},
      {"time with colons", "expires: 12:34:56", "expires", "12:34:56"},
      {"skips lines without colon and other keys", "gateway 10.0.0.9\ngate way: 10.0.0.8\n gateway :\t10.0.0.1 \n",
       "gateway", "10.0.0.1"},
      {"carriage returns", "interface: en0\r\ngateway: 10.0.0.1\r\n", "gateway", "10.0.0.1"},
      {"empty key", ": x\n", "", "x"},
      {"no match", "route to: default\n", "gateway", ""},
      {"empty text", "", "gateway", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(field(c.s, c.k), c.want);
  }
}

TEST(TunName, Names) {
  struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"utun0", true},    {"utun12", true}, {"utun", false},    {"tun0", false},   {"utunx", false},
      {"utun0a", false},  {"utun-1", false}, {" utun0", false}, {"utun0\n", false}, {"UTUN0", false},
      {"en0", false},     {"", false},      {"utun1/..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tunName(c.name), c.ok);
  }
}

}  // namespace
}  // namespace qv
