#include "macos-daemon/supervisor.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "macos-daemon/fake_operations.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeOperations;

TEST(Supervisor, CycleRepairsOnlyAnErrorAndReconcilesAConnectedTunnel) {
  struct Case {
    std::string name;
    bool desired;
    std::deque<std::string> statuses;
    std::deque<Result<void>> connects;
    std::vector<std::string> calls;
    std::vector<Clock::duration> sleeps;
    bool desiredAfter;
  };
  const Result<void> ok;
  const Result<void> bad = fail("нет");
  const Case cases[] = {
      {"not wanted", false, {"error"}, {}, {}, {}, false},
      {"connected", true, {"connected", "connected"}, {}, {"status", "followNetwork", "status", "reconcileExclusions"}, {}, true},
      {"connecting", true, {"connecting", "connecting"}, {}, {"status", "followNetwork", "status"}, {}, true},
      {"reconnecting", true, {"reconnecting", "reconnecting"}, {}, {"status", "followNetwork", "status"}, {}, true},
      {"disconnected", true, {"disconnected", "disconnected"}, {}, {"status", "followNetwork", "status"}, {}, true},
      {"damaged journal", true, {"", ""}, {}, {"status", "followNetwork", "status"}, {}, true},
      {"repaired at the first attempt",
       true,
       {"error", "connected"},
       {ok},
       {"status", "disconnect", "connect", "followNetwork", "status", "reconcileExclusions"},
       {1s},
       true},
      {"repaired at the third attempt",
       true,
       {"error", "connecting"},
       {bad, bad, ok},
       {"status", "disconnect", "connect", "connect", "connect", "followNetwork", "status"},
       {1s, 2s, 4s},
       true},
      {"given up after three failures",
       true,
       {"error"},
       {bad, bad, bad},
       {"status", "disconnect", "connect", "connect", "connect"},
       {1s, 2s, 4s},
       false},
  };
  for (const auto& c : cases) {
    FakeOperations ops;
    ops.statuses = c.statuses;
    ops.connects = c.connects;
    ops.disconnectResult = fail("ignored");
    OperationState state;
    state.desired = c.desired;
    FakeClock clock;
    Supervisor s(ops, state, clock);
    s.cycle();
    EXPECT_EQ(ops.calls(), c.calls) << c.name;
    EXPECT_EQ(clock.sleeps, c.sleeps) << c.name;
    EXPECT_EQ(state.desired, c.desiredAfter) << c.name;
    EXPECT_EQ(ops.keepBlocks(), 1) << c.name;  // every cycle, wanted or not
  }
}

TEST(Supervisor, GivenUpMeansNoFurtherRepair) {
  FakeOperations ops;
  ops.defaultStatus = "error";
  ops.connects = {fail("1"), fail("2"), fail("3")};
  OperationState state;
  state.desired = true;
  FakeClock clock;
  Supervisor s(ops, state, clock);
  s.cycle();
  s.cycle();
  EXPECT_EQ(ops.count("connect"), 3);
  EXPECT_EQ(ops.count("disconnect"), 1);
  EXPECT_FALSE(state.desired);
}

// A shutdown that begins during a repair waits for the cycle, which starts
// no further connect.
TEST(Supervisor, RepairStopsWhenTheShutdownBegins) {
  struct StopDuringSecondPause : FakeClock {
    OperationState* state = nullptr;
    void sleepFor(duration d) override {
      FakeClock::sleepFor(d);
      if (sleeps.size() == 2) state->stopping = true;
    }
  };
  FakeOperations ops;
  ops.defaultStatus = "error";
  ops.connects = {fail("1"), fail("2"), fail("3")};
  OperationState state;
  state.desired = true;
  StopDuringSecondPause clock;
  clock.state = &state;
  Supervisor s(ops, state, clock);
  s.cycle();
  EXPECT_EQ(ops.count("connect"), 1);
}

TEST(Supervisor, ReconcilesAtMostOncePerInterval) {
  FakeOperations ops;
  ops.defaultStatus = "connected";
  OperationState state;
  state.desired = true;
  FakeClock clock;
  clock.t += 1000h;
  Supervisor s(ops, state, clock);
  s.cycle();
  clock.t += 59s;
  s.cycle();
  clock.t += 1s;
  s.cycle();
  EXPECT_EQ(ops.count("reconcileExclusions"), 2);

  state.stopping = true;  // after the shutdown a cycle does nothing
  clock.t += 1h;
  const auto before = ops.calls().size();
  s.cycle();
  EXPECT_EQ(ops.calls().size(), before);
}

// A tunnel that followed the Mac to another network gets its exceptions'
// routes there at once, not at the next interval; a follow that failed or
// found nothing to do leaves the interval as it was.
TEST(Supervisor, FollowingANetworkReconcilesAtOnce) {
  FakeOperations ops;
  ops.defaultStatus = "connected";
  ops.follows = {Follow::stayed, Follow::stayed, fail("маршрут не добавлен"), Follow::followed};
  OperationState state;
  state.desired = true;
  FakeClock clock;
  clock.t += 1000h;
  Supervisor s(ops, state, clock);
  for (int i = 0; i < 4; ++i) {
    s.cycle();
    clock.t += 5s;
  }
  EXPECT_EQ(ops.count("followNetwork"), 4);
  EXPECT_EQ(ops.count("reconcileExclusions"), 2);  // the first cycle's, and the one after the follow
  EXPECT_EQ(ops.calls().back(), "reconcileExclusions");
}

// A move the tunnel followed that carries nothing gets the usual repair:
// the teardown, then connects 1, 2 and 4 s apart. When none succeeds the
// tunnel is not given up but waits, and status says why; it is tried again
// once the network changes, or a minute later on the same one, and the
// owner's own word ends the wait.
TEST(Supervisor, AStalledMoveIsRepairedOrWaitsForTheNetwork) {
  FakeOperations ops;
  ops.statuses = {"connected"};
  ops.follows = {Follow::stalled};
  ops.connects = {Result<void>{}};
  OperationState state;
  state.desired = true;
  FakeClock clock;
  Supervisor s(ops, state, clock);
  s.cycle();
  EXPECT_EQ(ops.calls(), (std::vector<std::string>{"status", "followNetwork", "disconnect", "connect", "status"}));
  EXPECT_TRUE(state.desired);
  EXPECT_EQ(state.waiting(), "");

  FakeOperations down;
  down.follows = {Follow::stalled};
  down.defaultStatus = "disconnected";
  down.connects = {fail("нет"), fail("нет"), fail("нет")};
  OperationState waiting;
  waiting.desired = true;
  Supervisor w(down, waiting, clock);
  w.cycle();
  EXPECT_EQ(down.calls(), (std::vector<std::string>{"status", "followNetwork", "disconnect", "connect", "connect",
                                                    "connect", "status"}));
  EXPECT_TRUE(waiting.desired);
  EXPECT_EQ(waiting.waiting(), kWaitingForServerText);

  // The same network, within the minute: nothing is tried.
  const auto before = down.calls().size();
  clock.t += 30s;
  w.cycle();
  EXPECT_EQ(down.count("connect"), 3);
  // Another network: tried at once, and the tunnel is up again.
  down.network = "10.20.30.1 en0 10.20.30.20";
  down.connects = {Result<void>{}};
  w.followCycle();
  EXPECT_EQ(down.count("connect"), 4);
  EXPECT_EQ(waiting.waiting(), "");
  EXPECT_GT(down.calls().size(), before);

  // The same network a minute later is tried too; the owner's disconnect
  // ends the wait for good.
  down.follows = {Follow::stalled};
  down.connects = {fail("нет"), fail("нет"), fail("нет")};
  w.cycle();
  EXPECT_EQ(waiting.waiting(), kWaitingForServerText);
  clock.t += 61s;
  down.connects = {fail("нет"), fail("нет"), fail("нет")};
  w.cycle();
  EXPECT_EQ(down.count("connect"), 10);
  waiting.setWaiting({});
  waiting.desired = false;
  w.cycle();
  EXPECT_EQ(down.count("connect"), 10);
  EXPECT_EQ(waiting.waiting(), "");
}

// A change of the network wakes a follow between cycles, once its burst
// has settled; the follow reconciles the exceptions at once when it moved
// the tunnel, and nothing runs for a tunnel nobody wants up.
TEST(Supervisor, ANetworkChangeWakesTheFollow) {
  struct Case {
    const char* name;
    bool desired;
    std::deque<Result<Follow>> follows;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"moved", true, {Follow::followed}, {"followNetwork", "status", "reconcileExclusions"}},
      {"nothing to follow", true, {Follow::stayed}, {"followNetwork"}},
      {"not wanted", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::condition_variable cv;
    bool ran = false;
    struct Watching : FakeOperations {
      std::function<void()> hook;
      Result<Follow> followNetwork() override {
        auto r = FakeOperations::followNetwork();
        hook();
        return r;
      }
    } ops;
    ops.defaultStatus = "connected";
    ops.follows = c.follows;
    ops.hook = [&] {
      std::lock_guard lock(mu);
      ran = true;
      cv.notify_all();
    };
    OperationState state;
    state.desired = c.desired;
    SupervisorTiming timing;
    timing.period = 1h;  // no periodic cycle during the test
    timing.followSettle = 100ms;
    Supervisor s(ops, state, systemClock(), timing);
    s.start();
    for (int i = 0; i < 5; ++i) s.networkChanged();  // one burst
    {
      std::unique_lock lock(mu);
      EXPECT_EQ(cv.wait_for(lock, c.desired ? 10s : 500ms, [&] { return ran; }), c.desired);
    }
    std::this_thread::sleep_for(300ms);
    s.stop();
    EXPECT_EQ(ops.calls(), c.calls);
    EXPECT_EQ(ops.keepBlocks(), 0);
  }
}

TEST(Supervisor, TickSchedule) {
  struct Case {
    int due, end, want;  // seconds
  };
  // Period 5 s. A cycle ending before the next tick waits for it; one that
  // outlasts a period runs the next at once (one kept tick) and then
  // returns to the period's grid, dropping the other ticks.
  const Case cases[] = {{5, 6, 10}, {5, 9, 10}, {5, 10, 10}, {5, 11, 10}, {5, 24, 20}, {5, 25, 25}, {10, 10, 15}};
  const Clock::time_point zero{};
  for (const auto& c : cases) {
    auto got = Supervisor::nextDue(zero + std::chrono::seconds(c.due), zero + std::chrono::seconds(c.end), 5s);
    EXPECT_EQ(got, zero + std::chrono::seconds(c.want)) << c.due << " " << c.end;
  }
}

TEST(Supervisor, TaskRunsCyclesUntilStopped) {
  std::mutex mu;
  std::condition_variable cv;
  int reconciled = 0;
  struct Counting : FakeOperations {
    std::function<void()> hook;
    std::optional<FailureMap> reconcileExclusions() override {
      hook();
      return FakeOperations::reconcileExclusions();
    }
  } counting;
  counting.defaultStatus = "connected";
  counting.hook = [&] {
    std::lock_guard lock(mu);
    ++reconciled;
    cv.notify_all();
  };
  OperationState state;
  state.desired = true;
  SupervisorTiming timing;
  timing.period = 1ms;
  timing.reconcileEvery = 0s;
  Supervisor s(counting, state, systemClock(), timing);
  s.start();
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return reconciled >= 3; }));
  }
  s.stop();
  const auto after = counting.calls().size();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(counting.calls().size(), after);
}

}  // namespace
}  // namespace qv
