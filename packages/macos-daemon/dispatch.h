// The dispatcher of the helper service: which operation each action runs
// and under which lock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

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
  // The shutdown has begun: no operation may start any more, whether it
  // was waiting for the lock or comes later. Set before the shutdown waits
  // for the lock, so it is read without it.
  std::atomic<bool> stopping = false;

  // Why a tunnel the owner wants up waits for the network to change (the
  // server did not answer on the network the Mac moved to); empty when it
  // does not. Changed under operationMu, read by status without it.
  void setWaiting(std::string why) {
    std::lock_guard lock(waitingMu_);
    waiting_ = std::move(why);
  }
  std::string waiting() const {
    std::lock_guard lock(waitingMu_);
    return waiting_;
  }

 private:
  mutable std::mutex waitingMu_;
  std::string waiting_;
};

// The answer to a request that would change something once the shutdown
// has begun.
inline constexpr char kStoppingMessage[] = "helper останавливается; запрос не выполнен";

// Runs the action of a request and gives its answer. "status" and
// "diagnose" take no lock; connect, disconnect and the exception actions
// hold operationMu from their first step to their last. Once the shutdown
// has begun they run nothing, not even after waiting for the lock, and
// answer kStoppingMessage: the shutdown's teardown comes next, and nothing
// may come up behind its back or keep launchd waiting.
Response dispatch(const Request& request, Operations& ops, OperationState& state);

}  // namespace qv
