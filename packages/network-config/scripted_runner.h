// Test support: a runner that plays a script instead of starting tools, a
// journal that records snapshot writes, and the reader of the real macOS
// tool outputs kept beside the source tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "network-config/command.h"
#include "network-config/snapshot.h"
#include "shared/error.h"
#include "shared/strings.h"

namespace qv::testing {

using Argv = std::vector<std::string>;  // tool path, then its arguments

// One expected tool run and its answer. exit 0 answers with output; any
// other code fails the run the way the real runner does, a negative one as
// a kill by that signal (-9: killed at the time limit).
struct Step {
  Argv argv;
  std::string output;
  int exit = 0;
};

// netstat's IPv4 routing table, answered with out; a table given without
// netstat's heading (a few rows) gets it, as a real one always has it.
inline Step netstat(std::string out, int exit = 0) {
  if (exit == 0 && out.find("Destination") == std::string::npos) {
    out = "Routing tables\n\nInternet:\nDestination        Gateway            Flags           Netif Expire\n" + out;
  }
  return {{"/usr/sbin/netstat", "-rn", "-f", "inet"}, std::move(out), exit};
}

// The error text the real runner gives for a tool that exited with code
// after printing output.
inline Error toolFailure(const std::string& tool, int code, const std::string& output) {
  Error cause = code < 0 ? Error::signaled(-code) : Error::exitStatus(code);
  return Error::wrap(tool + ": ", std::move(cause), ": " + std::string(trimSpace(output)));
}

// Answers the i-th run with the i-th step when the argv matches; records
// every run. A run off the script fails, so the tested code sees an error
// and the test sees the stray call in calls.
class ScriptedRunner {
 public:
  explicit ScriptedRunner(std::vector<Step> script = {}) : script_(std::move(script)) {}

  Runner runner() {
    return [this](const std::string& name, const std::vector<std::string>& args) -> Result<std::string> {
      Argv argv{name};
      argv.insert(argv.end(), args.begin(), args.end());
      calls.push_back(argv);
      std::size_t i = calls.size() - 1;
      if (i >= script_.size() || script_[i].argv != argv) return fail("unexpected run: " + join(argv, " "));
      const Step& s = script_[i];
      if (s.exit != 0) return fail(toolFailure(name, s.exit, s.output));
      return s.output;
    };
  }

  // The argv lists of the script, for comparing with calls.
  std::vector<Argv> expected() const {
    std::vector<Argv> out;
    for (const auto& s : script_) out.push_back(s.argv);
    return out;
  }

  std::vector<Argv> calls;

 private:
  std::vector<Step> script_;
};

// A journal that records every write of the snapshot; the write numbered
// failAt (from 0) fails.
struct Journal {
  std::vector<Snapshot> writes;
  int failAt = -1;

  Persist persist() {
    return [this](Snapshot s) -> Result<void> {
      bool failing = static_cast<int>(writes.size()) == failAt;
      writes.push_back(std::move(s));
      if (failing) return fail("open /var/run/quorvane-state.json.tmp: No space left on device");
      return {};
    };
  }
};

// The physical network preflight found on home Wi-Fi, with the tunnel named.
inline Snapshot homeWifiSnapshot() {
  Snapshot s;
  s.Gateway = "192.168.1.1";
  s.PhysicalInterface = "en0";
  s.DNSService = "Wi-Fi";
  s.DNSBefore = std::vector<std::string>{"8.8.8.8", "8.8.4.4"};
  s.Endpoint = "203.0.113.10";
  s.Tunnel = "utun4";
  return s;
}

// A real output of the macOS tools, from the fixture folder the build names.
inline std::string macFixture(const std::string& name) {
  const std::filesystem::path file = std::filesystem::path(QUORVANE_MAC_FIXTURES_DIR) / name;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "fixture not found: " << file;
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qv::testing
