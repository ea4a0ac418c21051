// Receive and send rates of the tunnel, from the byte counters of successive
// statuses. A rate is the counters' growth over the time between two
// statuses of one series; a series is one run of "connected" statuses of
// the same tunnel (interface and connected-since alike), polled without a
// gap, with counters that never go down. A status outside a series (not
// connected, another tunnel, a counter that went down or wrapped, a gap in
// the polling) starts a new one, so no rate is ever negative or a spike.
// Statuses less than a second after the last one counted are skipped: they
// come from an action's own refresh and would give a noisy rate.
//
// The last five minutes of rates are kept for the graph; the current rates
// are those of the last status, when it continued a series.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "vpn_status.h"

namespace qv {

struct TrafficRates {
  double rx = 0;  // bytes per second
  double tx = 0;
  bool operator==(const TrafficRates&) const = default;
};

class TrafficSeries {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr auto kMaxGap = std::chrono::seconds(10);
  static constexpr auto kMinStep = std::chrono::seconds(1);
  static constexpr auto kWindow = std::chrono::minutes(5);

  struct Point {
    Instant at;
    TrafficRates rates;
    bool startsRun = false;  // the first point after a break: no line leads to it
  };

  void add(Instant at, const std::optional<VPNStatus>& status);

  const std::optional<TrafficRates>& current() const { return current_; }
  // The points of the last five minutes before the newest status, oldest
  // first.
  const std::deque<Point>& history() const { return history_; }
  std::optional<Instant> newest() const { return newest_; }

 private:
  struct Base {
    Instant at;
    std::uint64_t rx, tx;
    QString interface, since;
  };
  std::optional<Base> base_;
  std::optional<TrafficRates> current_;
  std::deque<Point> history_;
  std::optional<Instant> newest_;
  bool broken_ = true;
};

}  // namespace qv
