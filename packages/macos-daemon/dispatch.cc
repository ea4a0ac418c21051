#include "macos-daemon/dispatch.h"

namespace qv {

namespace {

// A tunnel that waits for another network is down for now, but the helper
// brings it up by itself: status says so, and why.
Response withWaiting(Response r, const OperationState& state) {
  const std::string why = state.waiting();
  if (why.empty() || r.Status != "disconnected") return r;
  r.Status = "reconnecting";
  r.Waiting = why;
  return r;
}

Response withError(Response r, const Result<void>& result) {
  if (!result) {
    r.OK = false;
    r.Error = result.error().text();
  }
  return r;
}

}  // namespace

Response dispatch(const Request& request, Operations& ops, OperationState& state) {
  const std::string& action = request.Action;
  if (action == "status") return withWaiting(ops.status(), state);
  if (action == "diagnose") return withWaiting(ops.diagnose(), state);

  auto locked = [&](auto&& steps) -> Response {
    std::lock_guard lock(state.operationMu);
    if (state.stopping) {
      Response refused;
      refused.OK = false;
      refused.Error = kStoppingMessage;
      return refused;
    }
    return steps();
  };
  if (action == "connect") {
    return locked([&] {
      // The user's word replaces any wait: this connect decides.
      state.setWaiting({});
      auto result = ops.connect();
      if (result) state.desired = true;
      return withError(ops.status(), result);
    });
  }
  if (action == "disconnect") {
    return locked([&] {
      state.desired = false;
      state.setWaiting({});
      auto result = ops.disconnect();
      // The user's word ends the kill switch's block, whatever the
      // teardown left: with the engine still running, traffic takes the
      // tunnel anyway.
      auto released = ops.releaseBlock();
      if (result && !released) result = released;
      else if (!result && !released) result = fail(Error::wrap("", result.error(), "; " + released.error().text()));
      return withError(ops.status(), result);
    });
  }
  if (action == "killswitch_on" || action == "killswitch_off") {
    return locked([&] { return withWaiting(withError(ops.status(), ops.setKillSwitch(action == "killswitch_on")), state); });
  }
  if (action == "exclude_list") {
    return locked([&] { return ops.exceptionList(nullptr); });
  }
  if (action == "exclude_add" || action == "exclude_remove") {
    return locked([&] { return ops.updateException(action, request.Domain); });
  }
  Response unknown;
  unknown.OK = false;
  unknown.Error = "неизвестная операция";
  return unknown;
}

}  // namespace qv
