// Time as the helper service sees it, behind an interface so that the
// supervisor's waits and its reconciliation interval can be driven by a
// fake clock in tests.
#pragma once

#include <chrono>

namespace qv {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleepFor(duration d) = 0;
};

// The monotonic system clock and real sleeping.
Clock& systemClock();

}  // namespace qv
