#include "macos-daemon/supervisor.h"

#include <algorithm>

namespace qv {

Supervisor::Supervisor(Operations& ops, OperationState& state, Clock& clock, SupervisorTiming timing)
    : ops_(ops), state_(state), clock_(clock), timing_(timing) {}

Supervisor::~Supervisor() { stop(); }

void Supervisor::cycle() {
  std::lock_guard lock(state_.operationMu);
  if (state_.stopping) return;
  endWaitIfEnded();

  // A kill switch block that another program's pfctl ended (pf stopped,
  // its references dropped, the anchor flushed) is put back.
  (void)ops_.keepBlock();

  // A tunnel waiting for the network to change is brought up once it has.
  if (state_.desired && waitingOn_ && !retryWaiting()) return;

  // Only "error" means the tunnel is broken; "connecting" and
  // "reconnecting" are on their way and a damaged journal is not ours to fix.
  if (state_.desired && ops_.status().Status == "error") {
    if (!repair()) return;
  }

  // The Mac may have moved to another network: the tunnel follows, and
  // the exceptions' routes follow it at once.
  if (state_.desired && !follow()) return;

  if (state_.desired && ops_.status().Status == "connected" &&
      (!lastExclusions_ || clock_.now() - *lastExclusions_ >= timing_.reconcileEvery)) {
    (void)ops_.reconcileExclusions();
    lastExclusions_ = clock_.now();
  }
}

void Supervisor::followCycle() {
  std::lock_guard lock(state_.operationMu);
  if (state_.stopping) return;
  endWaitIfEnded();
  if (!state_.desired) return;
  if (waitingOn_) {
    (void)retryWaiting();
    return;
  }
  auto followed = ops_.followNetwork();
  if (!followed) return;
  if (*followed == Follow::stalled) {
    (void)repair(true);
    return;
  }
  // The exceptions' routes went with the routes of the network left.
  if (*followed == Follow::followed && ops_.status().Status == "connected") {
    (void)ops_.reconcileExclusions();
    lastExclusions_ = clock_.now();
  } else if (*followed == Follow::followed) {
    lastExclusions_.reset();
  }
}

bool Supervisor::follow() {
  auto followed = ops_.followNetwork();
  if (!followed) return true;
  if (*followed == Follow::followed) lastExclusions_.reset();
  if (*followed == Follow::stalled) return repair(true);
  return true;
}

bool Supervisor::repair(bool afterMove) {
  (void)ops_.disconnect();
  for (int attempt = 0; attempt < kRepairAttempts; ++attempt) {
    clock_.sleepFor(timing_.repairBase * (1 << attempt));
    // A shutdown that began meanwhile waits for this cycle: no new
    // engine behind its back.
    if (state_.stopping) return false;
    if (ops_.connect()) {
      waitingOn_.reset();
      state_.setWaiting({});
      return true;
    }
  }
  // A tunnel that stopped carrying traffic when the Mac moved waits for
  // the network to change (or the server to answer again) instead of
  // being given up: a captive portal, a network that filters the server.
  if (afterMove) {
    auto key = ops_.networkKey();
    waitingOn_ = key ? *key : std::string();
    waitingSince_ = clock_.now();
    state_.setWaiting(kWaitingForServerText);
  } else {
    state_.desired = false;
  }
  return true;
}

void Supervisor::endWaitIfEnded() {
  // The owner's own connect or disconnect ended the wait.
  if (waitingOn_ && (!state_.desired || state_.waiting().empty())) {
    waitingOn_.reset();
    state_.setWaiting({});
  }
}

bool Supervisor::retryWaiting() {
  auto key = ops_.networkKey();
  if (!key || key->empty()) return true;  // no network yet: nothing to try
  if (*key == *waitingOn_ && clock_.now() - waitingSince_ < timing_.waitingRetryEvery) return true;
  return repair(true);
}

void Supervisor::networkChanged() {
  {
    std::lock_guard lock(mu_);
    const auto now = clock_.now();
    if (!followFirst_) followFirst_ = now;
    followAt_ = std::min(now + timing_.followSettle, *followFirst_ + timing_.followSettleMax);
  }
  wake_.notify_all();
}

Clock::time_point Supervisor::nextDue(Clock::time_point due, Clock::time_point now, Clock::duration period) {
  auto next = due + period;
  if (next > now) return next;
  return next + ((now - next) / period) * period;
}

void Supervisor::start() {
  std::lock_guard lock(mu_);
  stopped_ = false;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void Supervisor::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Supervisor::run() {
  auto due = clock_.now() + timing_.period;
  std::unique_lock lock(mu_);
  for (;;) {
    const auto next = followAt_ ? std::min(due, *followAt_) : due;
    // Woken early by a stop, or by a change due before next.
    if (wake_.wait_for(lock, next - clock_.now(), [&] { return stopped_ || (followAt_ && *followAt_ < next); })) {
      if (stopped_) return;
      continue;
    }
    // A change pending now is this run's: the periodic cycle follows too.
    const bool periodic = next == due;
    followAt_.reset();
    followFirst_.reset();
    lock.unlock();
    if (periodic) cycle();
    else followCycle();
    lock.lock();
    if (periodic) due = nextDue(due, clock_.now(), timing_.period);
  }
}

}  // namespace qv
