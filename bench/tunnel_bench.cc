// Figures of the helper's own operations on the simulated Mac, run inside
// the sandbox (tests/sandbox/run) as root with the real paths and tools:
//
//   quorvane_tunnel_bench connect    connect with a server that answers at
//                                    once: wall time split into fixed waits,
//                                    tool runs and our own work; then the
//                                    restore's tool runs, by tool
//   quorvane_tunnel_bench reconcile  32 listed domains whose lookups take
//                                    1 s each: wall time of one reconciliation
//
// Prints "key value" lines for scripts/bench.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "macos-daemon/exclusions_store.h"
#include "macos-daemon/helper_operations.h"
#include "macos-daemon/resolve.h"
#include "macos-daemon/site_exceptions.h"
#include "macos-daemon/tunnel.h"
#include "network-config/command.h"

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Wraps a tunnel environment to add up its tool runs and sleeps.
struct Meter {
  Clock::duration tools{};
  Clock::duration sleeps{};
  std::map<std::string, int> runs;

  TunnelEnv wrap(TunnelEnv env) {
    Runner inner = env.run;
    env.run = [this, inner](const std::string& name, const std::vector<std::string>& args) {
      const auto t0 = Clock::now();
      auto r = inner(name, args);
      tools += Clock::now() - t0;
      std::string key = name.substr(name.rfind('/') + 1);
      if (!args.empty() && key == "route") key += "_" + args[args.size() > 1 ? 1 : 0];
      ++runs[key];
      return r;
    };
    auto innerSleep = env.sleep;
    env.sleep = [this, innerSleep](std::chrono::nanoseconds d) {
      const auto t0 = Clock::now();
      innerSleep(d);
      sleeps += Clock::now() - t0;
    };
    return env;
  }
};

int benchConnect() {
  Meter up;
  Tunnel tunnel(up.wrap(TunnelEnv::System()));
  const auto t0 = Clock::now();
  auto r = tunnel.connect();
  const auto wall = Clock::now() - t0;
  if (!r) {
    std::fprintf(stderr, "connect failed: %s\n", r.error().text().c_str());
    return 1;
  }
  std::printf("connect_wall_ms %.1f\nconnect_fixed_waits_ms %.1f\nconnect_tool_runs_ms %.1f\nconnect_own_ms %.1f\n",
              ms(wall), ms(up.sleeps), ms(up.tools), ms(wall - up.sleeps - up.tools));
  int n = 0;
  for (const auto& [tool, count] : up.runs) n += count;
  std::printf("connect_tool_runs %d\n", n);

  Meter down;
  Tunnel teardown(down.wrap(TunnelEnv::System()));
  const auto t1 = Clock::now();
  auto d = teardown.disconnect();
  const auto dwall = Clock::now() - t1;
  if (!d) {
    std::fprintf(stderr, "disconnect failed: %s\n", d.error().text().c_str());
    return 1;
  }
  std::printf("disconnect_wall_ms %.1f\n", ms(dwall));
  for (const auto& [tool, count] : down.runs) std::printf("restore_runs[%s] %d\n", tool.c_str(), count);
  return 0;
}

int benchReconcile() {
  // The tunnel is up (the script connected it through the service and
  // stopped the service without a teardown); 32 sites are listed.
  std::vector<std::string> domains;
  for (int i = 0; i < 32; ++i) domains.push_back("site" + std::to_string(i) + ".example.com");
  if (auto saved = saveExclusions(Paths::System(), domains); !saved) {
    std::fprintf(stderr, "cannot list the sites: %s\n", saved.error().text().c_str());
    return 1;
  }
  lookupIPv4 = [](Deadline, const std::string& domain) -> Result<std::vector<IPAddr>> {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int n = std::stoi(domain.substr(4));
    return std::vector<IPAddr>{*parseIP("198.51.100." + std::to_string(10 + n))};
  };
  // The route runs of the bypass routes, timed.
  Clock::duration tools{};
  int runs = 0;
  bypassCommand = [&tools, &runs](const std::string& name, const std::vector<std::string>& args) {
    const auto t = Clock::now();
    auto r = Command(name, args);
    tools += Clock::now() - t;
    ++runs;
    return r;
  };
  SiteExceptions exceptions(Paths::System());
  const auto t0 = Clock::now();
  auto failures = exceptions.reconcileExclusions();
  const auto wall = Clock::now() - t0;
  if (!failures || !failures->empty()) {
    std::fprintf(stderr, "reconciliation failed\n");
    return 1;
  }
  std::printf("reconcile32_wall_ms %.1f\nreconcile32_tool_runs %d\nreconcile32_tool_runs_ms %.1f\n", ms(wall), runs,
              ms(tools));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "connect") return benchConnect();
  if (what == "reconcile") return benchReconcile();
  std::fprintf(stderr, "usage: quorvane_tunnel_bench connect|reconcile\n");
  return 2;
}
