// What the interface shows and offers for the last decoded status: the state
// word (`statusLabel`), the state symbol's name (`statusSymbol`) and the one
// tunnel action on offer (`ConnectionControls::action`). State words are
// matched exactly, case included: "connected", "connecting", "reconnecting",
// "disconnected", "error".
#pragma once

#include <QString>
#include <optional>

#include "vpn_status.h"

namespace qv {

namespace ConnectionControls {

// "disconnect" when there is any sign of a tunnel (an interface name or a
// start time, even if the state word says otherwise, or a state of
// connected, connecting or reconnecting); "connect" only for an explicit
// "disconnected" with neither sign; no action for anything else. A string
// counts only when present and not empty.
std::optional<QString> action(const std::optional<QString>& status, const std::optional<QString>& interface,
                              const std::optional<QString>& connectedSince);

}  // namespace ConnectionControls

// "Подключено", "Подключение", "Переподключение", "Ошибка", and "Отключено"
// for every other state, for a missing state word and for no status at all.
// A "disconnected" or "error" status that says the kill switch holds the
// traffic back (a non-empty "blocked") reads "Отключено, трафик заблокирован".
QString statusLabel(const std::optional<VPNStatus>& status);
// "lock.shield.fill" when connected, "lock.shield" otherwise.
QString statusSymbol(const std::optional<VPNStatus>& status);
// `ConnectionControls::action` on the status's fields (all absent without a
// status).
std::optional<QString> primaryAction(const std::optional<VPNStatus>& status);
// What the kill switch's block says: "blocked" while it holds the traffic
// back, else "block_lapsed" while the block is recorded but pf no longer
// holds it (put back within a cycle, or not, and why); empty otherwise.
QString blockText(const std::optional<VPNStatus>& status);
// True while a block is recorded (either sentence above) and the tunnel is
// not connected: the user's disconnect, which lifts the block, is then
// offered beside the primary action.
bool liftBlockOffered(const std::optional<VPNStatus>& status);

}  // namespace qv
