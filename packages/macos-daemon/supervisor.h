// The supervisor of the helper service: every period it repairs a tunnel the
// owner wants up but that is in "error", and keeps the site-exception routes
// of a connected tunnel in line with DNS.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "macos-daemon/clock.h"
#include "macos-daemon/dispatch.h"
#include "macos-daemon/operations.h"
#include "shared/constants.h"

namespace qv {

struct SupervisorTiming {
  // First cycle one period after the start, then one every period.
  Clock::duration period = kSupervisorPeriod;
  // Repair attempt n (0, 1, 2) waits repairBase * 2^n before connecting.
  Clock::duration repairBase = std::chrono::seconds(1);
  // Shortest time between two reconciliations of the exception routes.
  Clock::duration reconcileEvery = kReconcileEvery;
  // A change of the network wakes the follow once it has been quiet this
  // long, and at the latest this long after the first change.
  Clock::duration followSettle = kFollowSettle;
  Clock::duration followSettleMax = kFollowSettleMax;
  // A tunnel waiting for the server is tried again this often on the same
  // network (a captive portal whose page was accepted meanwhile), and at
  // once on another.
  Clock::duration waitingRetryEvery = kWaitingRetryEvery;
};

// What status says of a tunnel the owner wants up that waits: it stopped
// carrying traffic when the Mac moved, and could not be brought up again.
inline constexpr char kWaitingForServerText[] =
    "Сеть сменилась, и сервер VPN в ней не отвечает. Туннель ждёт и подключится сам, когда сервер станет доступен "
    "или сеть снова сменится.";

class Supervisor {
 public:
  Supervisor(Operations& ops, OperationState& state, Clock& clock, SupervisorTiming timing = {});
  ~Supervisor();  // stops the task

  // One cycle, holding operationMu throughout.
  void cycle();

  // Between cycles, holding operationMu: a tunnel the owner wants up
  // follows the Mac to the network it moved to (and is restarted when a
  // move it followed carries nothing), and the exceptions' routes follow
  // at once. The periodic cycle stays as it is.
  void followCycle();

  // The Mac's addresses or default route changed (any thread): a
  // followCycle runs once the burst of changes has settled, unless a
  // periodic cycle comes first.
  void networkChanged();

  // Runs cycles on the period in a task of its own until stop(). Cycles
  // never overlap; when one outlasts the period, one tick that fell due
  // meanwhile is kept and the rest are dropped.
  void start();
  // Ends the task after the cycle in progress, if any.
  void stop();

  // When the next cycle is due, given that the cycle due at `due` ended at
  // `now`: the next tick of the period if still ahead; otherwise the latest
  // tick that fell due during the cycle, which is kept, so that the next
  // cycle starts at once.
  static Clock::time_point nextDue(Clock::time_point due, Clock::time_point now, Clock::duration period);

 private:
  void run();
  // Both with operationMu held. follow: the tunnel follows a move, and is
  // repaired when the move it followed stalled; repair: the teardown and
  // up to three connects. False when a shutdown began meanwhile.
  bool follow();
  // afterMove: the tunnel stopped carrying traffic when the Mac moved; if
  // no connect succeeds, the tunnel waits (status says why) instead of
  // being given up, and is tried again by retryWaiting.
  bool repair(bool afterMove = false);
  // Forgets a wait the owner's connect or disconnect ended.
  void endWaitIfEnded();
  // With a wait: the repair again once the network changed, or every
  // waitingRetryEvery on the same one.
  bool retryWaiting();

  Operations& ops_;
  OperationState& state_;
  Clock& clock_;
  SupervisorTiming timing_;
  std::optional<Clock::time_point> lastExclusions_;  // guarded by operationMu
  // The network a wait began on, and when; guarded by operationMu.
  std::optional<std::string> waitingOn_;
  Clock::time_point waitingSince_{};

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopped_ = false;
  // When a followCycle is due, and the first change of its burst.
  std::optional<Clock::time_point> followAt_;
  std::optional<Clock::time_point> followFirst_;
  std::thread thread_;
};

}  // namespace qv
