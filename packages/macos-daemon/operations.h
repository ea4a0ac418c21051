// What the helper service asks of the tunnel and the site exceptions. The
// service calls these from its dispatcher, its supervisor, its signal
// watcher and its crash recovery; tests plug in recording fakes.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "macos-daemon/protocol.h"
#include "shared/error.h"

namespace qv {

// Domain to message; the empty key carries a problem not tied to one domain.
using FailureMap = std::map<std::string, std::string>;

// What a look at the network the Mac is on came to.
enum class Follow {
  stayed,    // nothing to follow, or a network the tunnel cannot take over
  followed,  // the tunnel moved to the network the Mac moved to
  // The tunnel moved, and nothing came back through it since, within the
  // time a live engine needs: the engine is to be restarted.
  stalled,
};

class Operations {
 public:
  virtual ~Operations() = default;
  // Brings the tunnel up; runs with the operation lock held.
  virtual Result<void> connect() = 0;
  // Takes the tunnel down from the journal; safe with nothing to undo.
  virtual Result<void> disconnect() = 0;
  // Stores the kill switch setting; on with a tunnel, the block comes at
  // once; off, the block goes first. Runs with the operation lock held.
  virtual Result<void> setKillSwitch(bool on) = 0;
  // Lifts the kill switch block, if one is in force (the user's disconnect,
  // after the teardown, and a normal stop); the tunnel's own teardown
  // (disconnect) leaves it. An error keeps it for the next try.
  virtual Result<void> releaseBlock() = 0;
  // Puts the kill switch's block back in force when it no longer holds;
  // true when it did. Runs with the operation lock held.
  virtual Result<bool> keepBlock() = 0;
  // Moves a tunnel that is up to the network the Mac moved to, and tells
  // whether the tunnel carries traffic there. Runs with the operation lock
  // held.
  virtual Result<Follow> followNetwork() = 0;
  // Which network the Mac is on: its default route's gateway and interface
  // and the interface's address, as one text; empty with no network.
  virtual Result<std::string> networkKey() = 0;
  // Undoes whatever a crash, a kill or a reboot left behind; runs at start,
  // before anything else exists. An error stops the start.
  virtual Result<void> recover() = 0;
  // Never fail on their own: every finding goes into the response.
  virtual Response status() = 0;
  virtual Response diagnose() = 0;
  virtual Response exceptionList(const FailureMap* failures) = 0;
  virtual Response updateException(const std::string& action, const std::string& domain) = 0;
  // No map at all when there is no tunnel state.
  virtual std::optional<FailureMap> reconcileExclusions() = 0;
};

}  // namespace qv
