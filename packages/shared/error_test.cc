#include "shared/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>

namespace qv {
namespace {

TEST(Error, WrapKeepsTheCauseChain) {
  Error root = Error::sys("open /x", ENOENT);
  Error mid = Error::wrap("неверное значение MTU: ", root);
  Error top = Error::wrap("outer: ", mid, " (end)");
  EXPECT_EQ(root.text(), "open /x: No such file or directory");
  EXPECT_EQ(top.text(), "outer: неверное значение MTU: open /x: No such file or directory (end)");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->text(), mid.text());
  ASSERT_NE(top.cause()->cause(), nullptr);
  EXPECT_EQ(top.cause()->cause()->text(), root.text());
  EXPECT_EQ(top.cause()->cause()->cause(), nullptr);
}

TEST(Error, QuestionsThroughWraps) {
  struct {
    const char* name;
    Error e;
    bool notExist;
    std::optional<int> exit;
    std::optional<int> sig;
  } cases[] = {
      {"plain", Error("x"), false, std::nullopt, std::nullopt},
      {"missing file", Error::wrap("a: ", Error::wrap("b: ", Error::sys("open /x", ENOENT))), true, std::nullopt,
       std::nullopt},
      {"other errno", Error::wrap("a: ", Error::sys("open /x", EACCES)), false, std::nullopt, std::nullopt},
      {"exit status", Error::wrap("/sbin/route: ", Error::exitStatus(1), ": out"), false, 1, std::nullopt},
      {"killed", Error::wrap("/sbin/route: ", Error::signaled(SIGKILL), ": "), false, std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.e.isNotExist(), c.notExist);
    EXPECT_EQ(c.e.exitCode(), c.exit);
    EXPECT_EQ(c.e.signal(), c.sig);
  }
  EXPECT_EQ(Error::exitStatus(1).text(), "exit status 1");
  EXPECT_EQ(Error::signaled(SIGKILL).text(), "signal: killed");
}

}  // namespace
}  // namespace qv
