// The state journal: the helper's record of a tunnel that is up or partly up
// (engine process, tunnel interface, the network before and every change made
// to it, the DNS value set, the addresses the site exceptions resolved to).
// Everything a teardown needs is in it, so undoing works the same after a
// normal connect, a failed one or a crash. Its existence marks that the
// helper owns a tunnel. It is replaced atomically, so a reader always sees one
// complete version.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network-config/snapshot.h"
#include "shared/constants.h"
#include "shared/error.h"
#include "shared/rfc3339.h"

namespace qv {

// Site name to its last resolved IPv4 addresses.
using ResolvedMap = std::map<std::string, std::vector<std::string>>;

struct State {
  Snapshot Network;                    // with the tunnel interface in Network.Tunnel
  std::int64_t PID = 0;                // the engine process started by connect
  std::string DNS;                     // the DNS value connect set on the service
  Time Started;                        // when the engine was started
  std::optional<ResolvedMap> Resolved;  // never set: null in the journal
  // Why the tunnel cannot follow the Mac to the network it moved to (a
  // refusal in preflight's words); status then says "error" with it, and
  // the supervisor's repair takes over. Only in the journal when set.
  std::string Stranded;
  bool operator==(const State&) const = default;
};

// Compact JSON, keys in field order, none left out but
// Network.PhysicalAddress, Network.EarlierDNS and Stranded, which are
// written only when set; a list or map never set
// is null; Resolved keys sorted; Started in RFC 3339 to the nanosecond.
Result<std::string> encodeState(const State& st);
// Keys matched without regard to letter case, unknown keys ignored, missing
// keys (and null values) leave the zero value; a value of the wrong type, a
// Started that is not RFC 3339 or text that is not JSON is an error.
Result<State> decodeState(std::string_view text);

// Writes paths.stateTmp (created with mode 0600, or truncated), flushes it
// and renames it over paths.state. The first failing step's error is
// returned unchanged, and the temporary file is removed.
Result<void> save(const Paths& paths, const State& st);
// Reads and decodes paths.state. A missing journal gives an error whose
// isNotExist() is true; other read or decode errors come back unchanged.
Result<State> load(const Paths& paths);

}  // namespace qv
