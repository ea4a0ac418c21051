#include "macos-daemon/signal_watcher.h"

#include <pthread.h>

#include <csignal>

namespace qv {

namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void blockTerminationSignals() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void()> onFirstSignal) : onFirstSignal_(std::move(onFirstSignal)) {
  blockTerminationSignals();
  thread_ = std::thread([this] {
    const sigset_t set = terminationSignals();
    int signo = 0;
    while (sigwait(&set, &signo) != 0) {
    }
    if (quitting_) return;
    onFirstSignal_();
  });
}

SignalWatcher::~SignalWatcher() {
  quitting_ = true;
  // A signal aimed at the task alone ends its sigwait; if the task is past
  // it already, the signal stays pending on that thread and dies with it.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

}  // namespace qv
