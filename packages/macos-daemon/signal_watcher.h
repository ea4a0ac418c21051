// Shutdown on SIGTERM and SIGINT. Both signals are blocked and collected by
// one task with sigwait, so they never interrupt the other tasks and the
// shutdown runs as ordinary code.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace qv {

// Blocks SIGTERM and SIGINT in the calling thread; every thread it starts
// afterwards inherits the block. Call before starting any thread.
void blockTerminationSignals();

class SignalWatcher {
 public:
  // Blocks the two signals in the calling thread (if not yet done) and
  // starts the task; onFirstSignal runs in it on the first SIGTERM or
  // SIGINT. Later ones stay blocked and pending, so they are absorbed.
  explicit SignalWatcher(std::function<void()> onFirstSignal);
  // Ends the task if no signal came, after onFirstSignal if one did.
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  std::function<void()> onFirstSignal_;
  std::atomic<bool> quitting_{false};
  std::thread thread_;
};

}  // namespace qv
