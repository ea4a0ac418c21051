// Helpers shared by the simmac tests: scenario and fixture files, a private
// state directory, and running the built simmac binary as a tool.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "mac.h"
#include "tools.h"

namespace simmac::test {

// The folder tests/sandbox/scenarios of the source tree.
std::string scenarioDir();

// A scenario of tests/sandbox/scenarios, by file name without ".json".
Mac scenario(const std::string& name);

// The text of a real macOS output in the fixtures folder.
std::string fixture(const std::string& file);

// Text split at "\n" (a final line end gives no empty last line).
std::vector<std::string> lines(const std::string& text);

// A fresh state directory under the system's temporary folder, removed
// with everything in it at the end of the test.
class StateDir {
 public:
  StateDir();
  ~StateDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs the simmac binary as tool (argv[0]) with args and SIMMAC_STATE_DIR
// set to dir; waits for it and collects its output.
Outcome runBinary(const std::string& dir, const std::string& tool, const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv = {});

// Runs any program by path with args (argv[0] is the path), in the test's
// own environment, and collects its output.
Outcome runProgram(const std::string& path, const std::vector<std::string>& args);

// Starts the simmac binary as tool in the background, standard streams on
// the null device; returns its pid.
pid_t startBinary(const std::string& dir, const std::string& tool, const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv = {});

// Waits until path exists and holds something, polling every 10 ms for at
// most 10 s. A writer creates the file before it writes: an empty file is
// not there yet.
bool waitForFile(const std::string& path);

// Text with line ends and tabs written as \n, \r, \t, for test names.
std::string printable(const std::string& text);

// A call as root at a fixed time.
Call rootCall(std::vector<std::string> args, std::int64_t now = 1'700'000'000'000);

// Home Wi-Fi plus the routes a connected tunnel on utun4 adds (0/1 and
// 128.0/1 through it, the server's host route and one bypass host route
// via the router), each added through /sbin/route.
Mac connectedMac();

}  // namespace simmac::test
