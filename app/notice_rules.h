// When the app tells the user something through the system's notifications
// (the Notification Center on a Mac), and what. One notice per event, never
// one per poll:
//
// - "Туннель прервался: <state word>": the tunnel was connected and a
//   status shows it is not, without the user having asked to disconnect;
// - "Туннель восстановлен": after such a drop the tunnel is connected again
//   without the user having connected it (the helper's supervisor did);
// - the error text of a tunnel action that failed while no app window was
//   shown (with a window shown the window says it);
// - "Нет рукопожатия с сервером больше 3 минут": connected, but the last
//   handshake is older than that (once, until a fresh one comes).
//
// Nothing for the first status the app sees after it starts or after the
// Mac wakes (a pause of more than 30 s between statuses): a state found is
// not a change. Nothing for what the user just did: from the start of a
// user's action to the first status after it ends, statuses only update
// what is known.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>

#include "vpn_status.h"

namespace qv {

class NoticeRules {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr auto kWakeGap = std::chrono::seconds(30);
  static constexpr std::int64_t kHandshakeLimitSeconds = 180;

  // A status arrived at `at` (wall clock `nowSeconds`, seconds since the
  // epoch); `label` is its state word. The notices it raises.
  QStringList status(Instant at, std::int64_t nowSeconds, const std::optional<VPNStatus>& status,
                     const QString& label);
  void actionStarted();
  QStringList actionFinished(const QString& action, bool succeeded, const QString& error, bool windowShown);

 private:
  std::optional<Instant> last_;
  bool known_ = false;
  bool wasConnected_ = false;
  bool dropped_ = false;
  bool userActing_ = false;
  bool actionEnded_ = false;
  bool handshakeTold_ = false;
};

}  // namespace qv
