// The dispatcher of the helper service: which operation each action runs
// and under which lock.
#pragma once

#include <mutex>
#include <optional>

#include "macos-daemon/operations.h"
#include "macos-daemon/protocol.h"

namespace qv {

// What the connection handlers, the supervisor and the shutdown share.
struct OperationState {
  // Serialises every operation that changes the tunnel, the network or the
  // exceptions: connect, disconnect, the exception actions, each supervisor
  // cycle and the shutdown.
  std::mutex operationMu;
  // The owner wants the tunnel up. Guarded by operationMu.
  bool desired = false;
  // The shutdown has taken the tunnel down; no operation may start after
  // it. Guarded by operationMu.
  bool stopping = false;
};

// Runs the action of a request and gives its answer. "status" and
// "diagnose" take no lock; connect, disconnect and the exception actions
// hold operationMu from their first step to their last. Nothing when the
// service is shutting down: the request is then left unanswered rather than
// bringing anything up behind the shutdown's back.
std::optional<Response> dispatch(const Request& request, Operations& ops, OperationState& state);

}  // namespace qv
