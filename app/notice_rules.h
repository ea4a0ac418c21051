// When the app tells the user something through the system's notifications
// (the Notification Center on a Mac), and what. One notice per event, never
// one per poll, and never a stream of them.
//
// The states are the helper's own words: "connected" (the last handshake is
// younger than 3 minutes), "reconnecting" (the engine runs, but its last
// handshake is older, or there was none yet), "connecting" (the engine is
// not configured yet), "error" and "disconnected" (down). A status without
// a state word (the helper did not answer, its output could not be read, or
// it answered without one) is unknown: it raises nothing and changes
// nothing; only the next known state counts.
//
// - "Туннель прервался: <reason>": the tunnel had been connected and a
//   status shows it down, without the user having asked; "reconnecting"
//   and "connecting" do not end it. The reason is the first line of the
//   helper's "error" as it wrote it («Туннель прервался: IPv4-маршрут
//   больше не ведёт в VPN»); without one, the state word as shown
//   («Туннель прервался: Отключено»);
// - "Туннель восстановлен": after such a drop the tunnel is connected again
//   without the user having connected it (the helper's supervisor did);
// - "Нет рукопожатия с сервером больше 3 минут": "connected", then
//   "reconnecting";
// - a tunnel that keeps dropping: after a told drop, further drops and
//   repairs within 5 minutes of that drop are not told one by one; once
//   the 5 minutes are over, one notice counts the drops ("Туннель
//   нестабилен: 4 обрыва за 5 минут"), and nothing about drops, repairs or
//   handshakes follows until 5 minutes have passed without a drop;
// - a handshake that keeps going stale is bounded the same way: after a
//   told one, further ones within 5 minutes of it are gathered, and once
//   the 5 minutes are over one notice counts them ("Связь с сервером
//   нестабильна: рукопожатие запаздывало 4 раза за 5 минут"); then nothing
//   about handshakes until 5 minutes have passed without a stale one. A
//   stale handshake while the drops are gathered is part of that flapping
//   and is neither told nor counted. A repair follows a told drop only, so
//   it is bounded with the drops: every notice about the tunnel's state is
//   told at most once, plus one count, in any 5 minutes of one flapping;
// - a tunnel action that failed while no window of the app was seen (see
//   QuorvaneApp::windowSeen): "Не удалось подключиться: <its error>", the
//   helper's text as it is (with a window seen the window says it);
//   likewise "Не удалось включить Kill Switch: <its error>" and "Не
//   удалось выключить Kill Switch: …". These answer an action someone
//   started, one each, and are not gathered.
//
// Nothing for the first known state after the app starts or the Mac wakes
// (a pause of more than 30 s between statuses): a state found is not a
// change, and what was being gathered is forgotten. Nothing for what the
// user just did: from the start of a user's action to the first known state
// after it ends, statuses only update what is known.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "vpn_status.h"

namespace qv {

class NoticeRules {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr auto kWakeGap = std::chrono::seconds(30);
  static constexpr auto kUnsteadyWindow = std::chrono::minutes(5);

  // A status arrived at `at`; `label` is its state word as shown. The
  // notices it raises.
  QStringList status(Instant at, const std::optional<VPNStatus>& status, const QString& label);
  void actionStarted();
  // `action`: the helper's action word ("connect", "disconnect") or the
  // kill switch's arguments ("killswitch on", "killswitch off").
  QStringList actionFinished(const QString& action, bool succeeded, const QString& error, bool windowSeen);

 private:
  enum class State { Unknown, Connected, Reconnecting, Connecting, Down };
  static State stateOf(const std::optional<VPNStatus>& status);

  // One kind of event that may flap (a drop, a stale handshake): the first
  // is told, those within the window after it are counted, the count is
  // told once the window is over, and then nothing of the kind until a
  // window passes without one.
  class Flapping {
   public:
    // An event at `at`: whether it is told on its own.
    bool happened(Instant at);
    // At every known status: the count to tell now, when its time came.
    std::optional<int> due(Instant at);
    // Events are being gathered, or were counted and the tunnel is not
    // steady yet: none is told on its own.
    bool gathering() const { return count_ > 1; }
    void forget() { *this = Flapping(); }

   private:
    std::optional<Instant> told_;  // the told event, while its window lasts or the count was told
    Instant last_{};
    int count_ = 0;
    bool countTold_ = false;
  };

  void forgetFlapping();

  std::optional<Instant> last_;
  bool known_ = false;
  State previous_ = State::Unknown;  // the last known state
  bool up_ = false;                  // connected since the last drop
  bool dropped_ = false;             // a drop not yet repaired
  bool userActing_ = false;
  bool actionEnded_ = false;
  Flapping drops_;
  Flapping staleHandshakes_;
};

}  // namespace qv
