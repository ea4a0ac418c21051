// The tunnel's life: status and diagnosis, teardown, and bringing it up. All
// of it reads and changes the world only through the environment given here
// (paths, the tool runner, the clock, sleeping, the profile loader and the
// signal sender), so tests run it against a temporary folder and scripted
// tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "macos-daemon/journal.h"
#include "macos-daemon/operations.h"
#include "macos-daemon/protocol.h"
#include "network-config/command.h"
#include "shared/constants.h"
#include "shared/error.h"
#include "shared/profile.h"
#include "shared/rfc3339.h"

namespace qv {

// Starts paths.engine with "-f" "utun", the caller's environment plus
// WG_TUN_NAME_FILE=<paths.tunName> and LOG_LEVEL=error (which win over
// inherited entries of the same names), standard streams on the null device,
// and a detached task that reaps it.
Result<std::int64_t> startEngineProcess(const Paths& paths);

// The process ids of the engines in a listing of "ps -A -ww -o pid= -o uid=
// -o command=": root's processes whose command line is the engine's.
std::vector<std::int64_t> orphanEngines(std::string_view listing, std::string_view enginePath);

struct TunnelEnv {
  Paths paths = Paths::System();
  Runner run = Command;
  // Now, with the local zone offset (what the journal records as Started).
  std::function<Time()> now = Time::now;
  std::function<void(std::chrono::nanoseconds)> sleep;
  // Reads the installed profile into out; out keeps whatever was read even
  // when it fails.
  std::function<Result<void>(Profile& out)> loadProfile;
  // Sends sig to pid; signal 0 only asks whether the process exists.
  std::function<Result<void>(std::int64_t pid, int sig)> signal;
  // Starts the engine and a task that reaps it whenever it ends; gives its
  // process id.
  std::function<Result<std::int64_t>(const Paths& paths)> startEngine = startEngineProcess;
  // Installs the site-exception bypass routes once a handshake is
  // confirmed; its result is not used. May be empty.
  std::function<void()> reconcileExclusions;
  // A line for the service's log (its standard error). May be empty.
  std::function<void(const std::string& line)> log;

  // The real machine: system paths, Command, the system clock, real sleeps,
  // the installed profile through ownedProfile, kill(), standard error.
  static TunnelEnv System();
};

// What status says of a tunnel stranded on a network it could not take
// over, given the refusal.
std::string strandedText(std::string_view refusal);

class Tunnel {
 public:
  explicit Tunnel(TunnelEnv env) : env_(std::move(env)) {}

  // The tunnel state computed afresh from the journal, the profile and live
  // queries; every finding goes into the answer.
  Response status();
  // status, plus the external IPv4 address seen through a confirmed tunnel.
  Response diagnose();

  // Brings the tunnel up from nothing. Every step after the engine started
  // is undone by disconnect on failure; a running engine is never left
  // without a journal that names it.
  Result<void> connect();

  // Undoes what the journal records: routes and DNS, the engine process,
  // its control socket; removes the journal (and the DNS record beside the
  // installed files) only when all of it was undone. Routes through the
  // tunnel interface count as ours unless the recorded engine is gone (the
  // kernel has no such process) or its id belongs to another program; a
  // process the listing cannot name is not signalled, and the journal keeps
  // it. The engine is looked up again right before its signal.
  Result<void> disconnect();
  // At service start, before anything is accepted: removes leftover
  // temporary files (an engine configuration holds the private key),
  // undoes a tunnel a crash left in the journal, puts back DNS servers a
  // reboot left pointing into the tunnel, and stops engines no journal
  // names. Fails only when the journal or the DNS record cannot be undone;
  // a DNS record that cannot be decoded is set aside and logged instead.
  Result<void> recover();
  // Asks the recorded engine to stop (SIGTERM) when its process id still
  // belongs to the engine, then removes a control socket left behind.
  Result<void> terminateEngine(const State& st);

  // Keeps a tunnel that is up on the network the Mac uses: when the Mac
  // has moved (another Wi-Fi, a cable, a wake elsewhere, a new address
  // from the same router), the server's host route, the DNS of the service
  // now in use and the kill switch's rules move to the new network, each
  // change journalled before it is made; followed then, and the
  // exceptions' routes are due for a reconcile. A move is judged by
  // traffic: a reply to the ping sent right after it, or received bytes
  // growing since; with neither within kFollowTrafficWait it is stalled
  // (logged), and the engine is the repair's to restart. No default route
  // at all: nothing to follow yet. A new network the tunnel cannot take
  // over is recorded in the journal (status then tells why) and looked at
  // again as the Mac moves on. A failed step is returned and tried again
  // at the next call.
  Result<Follow> followNetwork();
  // The network the Mac is on now, as one text (the default route's
  // gateway and interface, the interface's address); empty with none.
  Result<std::string> networkKey();

  // Puts a kill switch block that no longer holds back in force (pf
  // stopped or its anchor flushed by another program); true when it did.
  Result<bool> keepBlock();

  // The kill switch setting. Turned on while the journal holds a tunnel,
  // it also puts the block in force with that tunnel at once; turned off,
  // it lifts the block first and keeps the setting when that fails.
  Result<void> setKillSwitch(bool on);
  // Lifts the kill switch block, if one is in force: the user's
  // disconnect, the setting turned off and a normal stop of the service.
  // The tunnel's teardown (disconnect) never does.
  Result<void> releaseBlock();

  const TunnelEnv& env() const { return env_; }

 private:
  // status without the kill switch fields; blockInForce: the kill switch's
  // block is in force (its record says so).
  Response tunnelStatus(bool blockInForce);
  // Puts the block in force (or reloads it) for the network of net, with
  // the tunnel's lines once net names the utun.
  Result<void> engageBlockFor(const Snapshot& net, const Profile& profile);

  // disconnect's work on a journal already read (or, for a failed connect,
  // on what connect knows it changed): removes the journal when all is
  // undone, and otherwise saves it with only what still needs undoing.
  Result<void> undo(State st);

  TunnelEnv env_;

  // A move followed whose traffic is still to be seen: when, on which
  // tunnel, and the bytes received then. Only touched under the operation
  // lock.
  struct PendingFollow {
    Time since;
    std::string tunnel;
    std::uint64_t rx = 0;
  };
  std::optional<PendingFollow> pendingFollow_;
};

}  // namespace qv
