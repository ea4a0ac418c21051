#include "macos-daemon/dispatch.h"

#include <gtest/gtest.h>

#include "macos-daemon/fake_operations.h"

namespace qv {
namespace {

using testing::FakeOperations;

TEST(Dispatch, ActionsRunTheirOperations) {
  struct Case {
    Request request;
    bool desiredBefore;
    Result<void> failure;  // of connect or disconnect
    std::vector<std::string> calls;
    std::string wantEncoded;
    bool desiredAfter;
  };
  const std::string down = R"({"ok":true,"status":"disconnected","rx":0,"tx":0})";
  const std::string unknown = R"({"ok":false,"error":"неизвестная операция","rx":0,"tx":0})";
  const Case cases[] = {
      {{"status", ""}, false, {}, {"status"}, down, false},
      {{"diagnose", "ignored"}, true, {}, {"diagnose"}, R"({"ok":true,"diagnostic_error":"diagnosed","rx":0,"tx":0})",
       true},
      {{"connect", ""}, false, {}, {"connect", "status"}, down, true},
      {{"connect", ""}, false, fail("не подключилось"), {"connect", "status"},
       R"({"ok":false,"status":"disconnected","error":"не подключилось","rx":0,"tx":0})", false},
      {{"connect", ""}, true, fail("не подключилось"), {"connect", "status"},
       R"({"ok":false,"status":"disconnected","error":"не подключилось","rx":0,"tx":0})", true},
      {{"disconnect", ""}, true, {}, {"disconnect", "releaseBlock", "status"}, down, false},
      {{"disconnect", ""}, true, fail("не отключилось"), {"disconnect", "releaseBlock", "status"},
       R"({"ok":false,"status":"disconnected","error":"не отключилось","rx":0,"tx":0})", false},
      {{"killswitch_on", ""}, true, {}, {"setKillSwitch on", "status"}, down, true},
      {{"killswitch_off", "ignored"}, false, {}, {"setKillSwitch off", "status"}, down, false},
      {{"killswitch", ""}, false, {}, {}, unknown, false},
      {{"exclude_list", "ignored"}, false, {}, {"exceptionList"}, R"({"ok":true,"rx":0,"tx":0})", false},
      {{"exclude_add", "Example.com"}, false, {}, {"updateException exclude_add Example.com"},
       R"({"ok":true,"rx":0,"tx":0})", false},
      {{"exclude_remove", "a.ru"}, false, {}, {"updateException exclude_remove a.ru"}, R"({"ok":true,"rx":0,"tx":0})",
       false},
      {{"", ""}, true, {}, {}, unknown, true},
      {{"Status", ""}, false, {}, {}, unknown, false},
      {{"reboot", "x"}, false, {}, {}, unknown, false},
  };
  for (const auto& c : cases) {
    FakeOperations ops;
    ops.connects.push_back(c.failure);
    ops.disconnectResult = c.failure;
    OperationState state;
    state.desired = c.desiredBefore;
    auto response = dispatch(c.request, ops, state);
    EXPECT_EQ(ops.calls(), c.calls) << c.request.Action;
    EXPECT_EQ(encodeResponse(response), c.wantEncoded) << c.request.Action;
    EXPECT_EQ(state.desired, c.desiredAfter) << c.request.Action;
  }
}

// A tunnel that waits for the network reads as on its way back, with the
// reason; the owner's connect or disconnect ends the wait.
TEST(Dispatch, AWaitIsToldAndEndedByTheOwner) {
  const std::string why = "Сеть сменилась, и сервер VPN в ней не отвечает.";
  for (const char* action : {"status", "connect", "disconnect"}) {
    SCOPED_TRACE(action);
    FakeOperations ops;
    OperationState state;
    state.desired = true;
    state.setWaiting(why);
    Response r = dispatch({action, ""}, ops, state);
    if (std::string(action) == "status") {
      EXPECT_EQ(r.Status, "reconnecting");
      EXPECT_EQ(r.Waiting, why);
      EXPECT_EQ(state.waiting(), why);
    } else {
      EXPECT_EQ(r.Status, "disconnected");
      EXPECT_EQ(r.Waiting, "");
      EXPECT_EQ(state.waiting(), "");
    }
  }
}

TEST(Dispatch, BlockFailuresAreAnswered) {
  struct Case {
    std::string action;
    Result<void> disconnect, release, killSwitch;
    std::string wantError;
  };
  const Case cases[] = {
      {"disconnect", {}, fail("блокировка не снята"), {}, "блокировка не снята"},
      {"disconnect", fail("маршрут не возвращён"), fail("блокировка не снята"), {},
       "маршрут не возвращён; блокировка не снята"},
      {"killswitch_on", {}, {}, fail("pf не включён"), "pf не включён"},
      {"killswitch_off", {}, {}, fail("блокировка не снята"), "блокировка не снята"},
  };
  for (const Case& c : cases) {
    FakeOperations ops;
    ops.disconnectResult = c.disconnect;
    ops.releaseResult = c.release;
    ops.killSwitchResult = c.killSwitch;
    OperationState state;
    Response r = dispatch({c.action, ""}, ops, state);
    EXPECT_FALSE(r.OK) << c.action;
    EXPECT_EQ(r.Error, c.wantError) << c.action;
    EXPECT_EQ(r.Status, "disconnected") << c.action;
  }
}

TEST(Dispatch, NothingStartsAfterTheShutdown) {
  FakeOperations ops;
  OperationState state;
  state.stopping = true;
  for (const char* action :
       {"connect", "disconnect", "killswitch_on", "killswitch_off", "exclude_list", "exclude_add", "exclude_remove"}) {
    EXPECT_EQ(encodeResponse(dispatch({action, "a.com"}, ops, state)),
              R"({"ok":false,"error":"helper останавливается; запрос не выполнен","rx":0,"tx":0})")
        << action;
  }
  EXPECT_TRUE(ops.calls().empty());
  // Reading the state needs no lock and is still answered.
  EXPECT_EQ(dispatch({"status", ""}, ops, state).Status, "disconnected");
}

}  // namespace
}  // namespace qv
