// What the simulated kernel knows about processes: whether a recorded engine
// process is still the same living process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace simmac {

// Start time of a process (clock ticks since boot, field 22 of
// /proc/PID/stat), or nothing when there is no such process or it has
// already exited and only waits to be reaped (a zombie).
std::optional<std::uint64_t> processStartTime(pid_t pid);

// True when pid is alive and started at startTime: a reused pid is not.
bool sameProcess(pid_t pid, std::uint64_t startTime);

}  // namespace simmac
