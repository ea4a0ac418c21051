#include "traffic_series.h"

namespace qv {

void TrafficSeries::add(Instant at, const std::optional<VPNStatus>& status) {
  const bool connected = status && status->status == QStringLiteral("connected") && status->rx && status->tx;
  if (!connected) {
    base_.reset();
    current_.reset();
    broken_ = true;
    newest_ = at;
    while (!history_.empty() && at - history_.front().at > kWindow) history_.pop_front();
    return;
  }
  const Base next{at, *status->rx, *status->tx, status->interface.value_or(QString()),
                  status->connectedSince.value_or(QString())};
  if (base_ && at - base_->at < kMinStep && at >= base_->at) return;

  const bool continues = base_ && at > base_->at && at - base_->at <= kMaxGap && next.interface == base_->interface &&
                         next.since == base_->since && next.rx >= base_->rx && next.tx >= base_->tx;
  if (continues) {
    const double seconds = std::chrono::duration<double>(at - base_->at).count();
    current_ = TrafficRates{static_cast<double>(next.rx - base_->rx) / seconds,
                            static_cast<double>(next.tx - base_->tx) / seconds};
    history_.push_back({at, *current_, broken_});
    broken_ = false;
  } else {
    current_.reset();
    broken_ = true;
  }
  base_ = next;
  newest_ = at;
  while (!history_.empty() && at - history_.front().at > kWindow) history_.pop_front();
}

}  // namespace qv
