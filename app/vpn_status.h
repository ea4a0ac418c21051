// The app's reading of the helper's printed answer: `VPNStatus` and its
// `SiteException` entries. Decoding is strict about types and lenient about
// extra keys: a present key of the wrong type (a string for a number, a
// negative or fractional counter, a non-boolean "ok", "active" or
// "kill_switch", one bad
// entry of "exceptions") fails the whole answer; keys not named here are
// ignored; a missing or null optional key leaves its field absent. Text
// fields are taken exactly as sent.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace qv {

struct SiteException {
  QString domain;                         // "domain", required
  std::optional<QStringList> addresses;   // "addresses"
  bool active = false;                    // "active", required
  std::optional<QString> error;           // "error"
  bool operator==(const SiteException&) const = default;
};

struct VPNStatus {
  bool ok = false;                          // "ok", required
  std::optional<QString> status;            // "status"
  std::optional<QString> error;             // "error"
  std::optional<QString> interface;         // "interface"
  std::optional<QString> endpoint;          // "endpoint"
  std::optional<QString> dns;               // "dns"
  std::optional<std::int64_t> mtu;          // "mtu"
  std::optional<QString> externalIP;        // "external_ip"
  std::optional<QString> diagnosticError;   // "diagnostic_error"
  std::optional<std::int64_t> lastHandshake;  // "last_handshake", seconds since the epoch
  std::optional<std::uint64_t> rx;          // "rx", bytes
  std::optional<std::uint64_t> tx;          // "tx", bytes
  std::optional<QString> connectedSince;    // "connected_since", not interpreted
  std::optional<QList<SiteException>> exceptions;  // "exceptions"
  std::optional<bool> killSwitch;           // "kill_switch", sent only while on
  std::optional<QString> blocked;           // "blocked", sent only while traffic is held back
  std::optional<QString> blockLapsed;       // "block_lapsed": a block recorded that pf no longer holds
  std::optional<QString> waiting;           // "waiting": why the tunnel waits for the network to change
  bool operator==(const VPNStatus&) const = default;
};

// The whole text must be one JSON object that reads as a `VPNStatus`
// (surrounding white space allowed). Integers must be written as whole
// numbers within their field's range. Never throws: anything else is an
// empty optional.
std::optional<VPNStatus> decodeVPNStatus(const QString& text);

}  // namespace qv

Q_DECLARE_METATYPE(qv::SiteException)
Q_DECLARE_METATYPE(qv::VPNStatus)
