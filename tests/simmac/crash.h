// Crash mode: the service is killed right after a tool run of its own that
// changed the Mac, the way a crash (or launchd's SIGKILL) at that point
// would leave things. Armed with "simmac-ctl crash-after N".
#pragma once

#include "mac.h"

namespace simmac {

// True when a run changed what the Mac shows (interfaces, routes, DNS,
// engines) or configured an engine.
bool changesMac(const Mac& before, const Mac& after);

// Under the state lock, for a root run that changed the Mac: counts the run
// down when the service made it (the caller's parent is the process the
// sandbox started as the service). True when this run is the one after
// which the service dies; the mode is then off again.
bool takeCrash(Mac& mac);

// Kills the caller's parent, the service, with SIGKILL.
void crashService();

}  // namespace simmac
