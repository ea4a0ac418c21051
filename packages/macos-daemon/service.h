// The helper service: started by launchd as root for one owner, it listens
// on the control socket, answers the owner's and root's requests, repairs a
// tunnel the owner wants up, and takes the tunnel down on SIGTERM or SIGINT.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "macos-daemon/clock.h"
#include "macos-daemon/conn.h"
#include "macos-daemon/dispatch.h"
#include "macos-daemon/operations.h"
#include "macos-daemon/supervisor.h"
#include "shared/constants.h"
#include "shared/error.h"

namespace qv {

struct ServiceTiming {
  SupervisorTiming supervisor;
  // Each connection's time for reading the request, the work and the answer.
  std::chrono::milliseconds connectionDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(kServiceDeadline);
  // How long a probe of the socket waits for a running service.
  std::chrono::milliseconds liveProbe = std::chrono::duration_cast<std::chrono::milliseconds>(kLiveServiceProbe);
};

class Service {
 public:
  using EffectiveUID = std::function<uid_t()>;

  // paths.socket and paths.state are the ones the service uses itself; the
  // operations use whatever they were given.
  Service(Paths paths, Operations& ops, ServiceTiming timing = {}, Clock& clock = systemClock(),
          EffectiveUID effectiveUID = ::geteuid);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts up and serves until SIGTERM or SIGINT (or stop()). Returns the
  // start-up error, the error of a teardown on SIGTERM or SIGINT that could
  // not put the network back (so that launchd starts the service again and
  // its recovery tries once more), or nothing after a normal stop. SIGTERM
  // and SIGINT stay blocked in the calling thread afterwards; the process
  // is meant to end.
  Result<void> serve(std::int64_t owner);

  // Makes a running serve end as the first signal does, but without taking
  // the tunnel down.
  void stop();

  // The program (path and arguments) whose output tells of changes of the
  // Mac's addresses and routes, watched while serving so that the tunnel
  // follows a move at once; none by default (the periodic look only).
  void watchNetwork(std::vector<std::string> command) { watchCommand_ = std::move(command); }

 private:
  Result<void> start(std::int64_t owner);
  void acceptLoop();
  void handle(Conn conn);
  void shutdownOnSignal();
  // Counts a connection task; false (nothing counted) when the cap of
  // open connections is reached.
  bool taskStarted();
  void taskEnded();
  // The connection has been read (and closed when there is nothing to do).
  void readingEnded();

  Paths paths_;
  Operations& ops_;
  ServiceTiming timing_;
  Clock& clock_;
  EffectiveUID effectiveUID_;
  std::vector<std::string> watchCommand_;

  uid_t owner_ = 0;
  OperationState state_;
  int listenFd_ = -1;

  // A pipe whose read end turns readable when the service is to stop; the
  // accept loop and every connection still reading its request watch it.
  std::mutex wakeMu_;
  bool stopRequested_ = false;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;

  // Connection tasks still running, each with its open connection (serve
  // waits for them before returning), and those of them still reading
  // their request (the shutdown closes them before its teardown).
  std::mutex tasksMu_;
  std::condition_variable tasksDone_;
  int tasks_ = 0;
  int reading_ = 0;
  int maxConnections_ = kMaxConnections;

  // The teardown on SIGTERM or SIGINT that failed.
  std::optional<Error> teardownError_;
};

// The cap of open connections for a soft descriptor limit.
int connectionCap(std::uint64_t descriptorLimit);

// True when path is a socket (not a link to one) on which something accepts
// a connection within limit.
bool liveServiceAt(const std::string& path, std::chrono::milliseconds limit);

}  // namespace qv
