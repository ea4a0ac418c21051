#include "macos-daemon/clock.h"

#include <thread>

namespace qv {

namespace {

class SystemClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleepFor(duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace qv
