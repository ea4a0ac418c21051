#include "macos-daemon/tunnel.h"

#include <iostream>
#include <thread>

#include "macos-daemon/engine.h"
#include "macos-daemon/owned_profile.h"

namespace qv {

TunnelEnv TunnelEnv::System() {
  TunnelEnv env;
  env.paths = Paths::System();
  env.run = Command;
  env.now = Time::now;
  env.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  env.loadProfile = [paths = env.paths](Profile& out) { return ownedProfile(paths, out); };
  env.signal = sendSignal;
  env.log = [](const std::string& line) { std::cerr << "quorvane: " << line << std::endl; };
  return env;
}

}  // namespace qv
