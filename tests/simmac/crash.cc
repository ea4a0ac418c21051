#include "crash.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "diff.h"
#include "store.h"

namespace simmac {

namespace {

std::vector<std::string> configuredEngines(const Mac& mac) {
  std::vector<std::string> out;
  for (const auto& e : mac.engines)
    if (e.configured) out.push_back(e.interface);
  return out;
}

// The process the sandbox started as the service (service.pid beside the
// state), 0 when there is none.
pid_t servicePid() {
  std::ifstream in(stateDir() + "/service.pid");
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

bool changesMac(const Mac& before, const Mac& after) {
  return networkLines(before) != networkLines(after) || configuredEngines(before) != configuredEngines(after);
}

bool takeCrash(Mac& mac) {
  if (mac.crashAfter <= 0) return false;
  const pid_t service = servicePid();
  if (service == 0 || ::getppid() != service) return false;
  return --mac.crashAfter == 0;
}

void crashService() { ::kill(::getppid(), SIGKILL); }

}  // namespace simmac
