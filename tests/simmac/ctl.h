// simmac-ctl: the control face of the simulated Mac for tests and the
// sandbox. Usage text and exit statuses are in ctl.cc's usage().
#pragma once

#include <string>
#include <vector>

namespace simmac {

// Runs one control command (args after the program name) and returns its
// exit status: 0 done, 1 refused or "the Mac differs", 2 usage, 70 no or a
// broken state.
int runCtl(const std::vector<std::string>& args);

}  // namespace simmac
