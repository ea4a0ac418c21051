// What the helper relies on from the AmneziaWG engine and its tool: the peer
// line of "awg show <utun> dump", the engine's command line as a process
// listing shows it, its control socket, and stopping it by signal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/error.h"

namespace qv {

// The first peer of an engine dump.
struct PeerStats {
  std::int64_t LastHandshake = 0;  // seconds since the Unix epoch, 0 for none
  std::uint64_t RX = 0;            // bytes received
  std::uint64_t TX = 0;            // bytes sent
  bool operator==(const PeerStats&) const = default;
};

// Reads the second line of the dump (the first peer), split at runs of white
// space: fields 5, 6 and 7. Nothing when there is no peer line or it has
// fewer than 7 fields. A field that is not a decimal number reads as 0; one
// beyond the 64-bit range as the range's limit in that direction.
std::optional<PeerStats> parseDump(std::string_view dump);

// True when the trimmed command line is the engine path itself or the engine
// path followed by a space and its arguments.
bool isEngineCommand(std::string_view commandLine, std::string_view enginePath);

// The engine's control socket for a tunnel interface: dir + tun + ".sock".
std::string engineSocketPath(const std::string& socketDir, const std::string& tun);

// Sends sig to the process pid; the error keeps the system's errno, so that
// ESRCH (no such process) can be told apart. Refuses a pid that does not
// name one single process (0, negative, beyond pid_t).
Result<void> sendSignal(std::int64_t pid, int sig);

}  // namespace qv
