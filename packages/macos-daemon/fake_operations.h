// Recording stand-ins for the service's operations and clock, for tests.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "macos-daemon/clock.h"
#include "macos-daemon/operations.h"

namespace qv::testing {

// Records every call in order. Answers come from the queues, then from the
// defaults; hooks run (outside the fake's own lock) when a call starts.
class FakeOperations : public Operations {
 public:
  std::deque<std::string> statuses;  // Status words of successive status calls
  std::string defaultStatus = "disconnected";
  std::deque<Result<void>> connects;
  Result<void> disconnectResult;
  std::function<void()> onConnect;
  std::function<void()> onDisconnect;
  // recover is counted apart from the other calls, since every start makes
  // one.
  Result<void> killSwitchResult;
  Result<void> releaseResult;
  Result<void> recoverResult;
  std::deque<Result<Follow>> follows;  // answers of successive followNetwork calls; then stayed
  std::string network = "192.168.1.1 en0 192.168.1.20";  // networkKey's answer
  std::function<void()> onRecover;

  Result<void> connect() override {
    record("connect");
    if (onConnect) onConnect();
    std::lock_guard lock(mu_);
    if (connects.empty()) return {};
    auto r = connects.front();
    connects.pop_front();
    return r;
  }
  Result<void> disconnect() override {
    record("disconnect");
    if (onDisconnect) onDisconnect();
    std::lock_guard lock(mu_);
    return disconnectResult;
  }
  Result<void> setKillSwitch(bool on) override {
    record(on ? "setKillSwitch on" : "setKillSwitch off");
    std::lock_guard lock(mu_);
    return killSwitchResult;
  }
  Result<void> releaseBlock() override {
    record("releaseBlock");
    std::lock_guard lock(mu_);
    return releaseResult;
  }
  Result<void> recover() override {
    {
      std::lock_guard lock(mu_);
      ++recovers_;
    }
    if (onRecover) onRecover();
    std::lock_guard lock(mu_);
    return recoverResult;
  }
  // Counted apart from the other calls: every cycle makes one.
  Result<bool> keepBlock() override {
    std::lock_guard lock(mu_);
    ++keepBlocks_;
    return false;
  }
  int keepBlocks() {
    std::lock_guard lock(mu_);
    return keepBlocks_;
  }
  Result<Follow> followNetwork() override {
    record("followNetwork");
    std::lock_guard lock(mu_);
    if (follows.empty()) return Follow::stayed;
    auto r = follows.front();
    follows.pop_front();
    return r;
  }
  Result<std::string> networkKey() override {
    std::lock_guard lock(mu_);
    return network;
  }
  int recovers() {
    std::lock_guard lock(mu_);
    return recovers_;
  }
  Response status() override {
    record("status");
    std::lock_guard lock(mu_);
    Response r;
    r.Status = defaultStatus;
    if (!statuses.empty()) {
      r.Status = statuses.front();
      statuses.pop_front();
    }
    r.OK = r.Status != "error";
    return r;
  }
  Response diagnose() override {
    record("diagnose");
    Response r;
    r.OK = true;
    r.DiagnosticError = "diagnosed";
    return r;
  }
  Response exceptionList(const FailureMap* failures) override {
    record(failures ? "exceptionList(failures)" : "exceptionList");
    Response r;
    r.OK = true;
    return r;
  }
  Response updateException(const std::string& action, const std::string& domain) override {
    record("updateException " + action + " " + domain);
    Response r;
    r.OK = true;
    return r;
  }
  std::optional<FailureMap> reconcileExclusions() override {
    record("reconcileExclusions");
    return FailureMap{};
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int count(const std::string& name) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& c : calls_) n += c == name;
    return n;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
  int recovers_ = 0;
  int keepBlocks_ = 0;
};

// Time that moves only when slept through.
class FakeClock : public Clock {
 public:
  time_point t{};
  std::vector<duration> sleeps;
  time_point now() override { return t; }
  void sleepFor(duration d) override {
    sleeps.push_back(d);
    t += d;
  }
};

}  // namespace qv::testing
