// The kill switch: its setting, and the packet filter block that keeps
// every packet from leaving outside the tunnel while it is in force.
//
// The setting is a root-only file beside the installed files, replaced
// atomically: {"enabled":true} while on, no file while off. A file that
// cannot be read or decoded counts as on: a torn setting must not quietly
// let traffic out.
//
// The block lives in pf's anchor com.apple/quorvane, which the system's own
// pf.conf evaluates, with pf enabled through a reference of its own
// (pfctl -E, released with pfctl -X). The record in /var/run says what
// undoes it (the anchor and the reference's token) and what the rules were
// made from; it is written before each pf change, survives the helper, and
// goes with a reboot, as pf's anchors and references do.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "network-config/command.h"
#include "shared/constants.h"
#include "shared/error.h"

namespace qv {

// The shortest prefix the local network rule accepts: a network wider than
// a /8 on the physical interface is no local network.
inline constexpr int kShortestLocalPrefix = 8;

// What status says while the block is in force and the tunnel is not up.
inline constexpr char kBlockedText[] = "Kill Switch: трафик заблокирован до подключения или отключения";

// What status says while a block is recorded but pf does not hold it (pf
// stopped, the reference or the anchor gone, the anchor no longer reached),
// before the supervisor's next cycle has put it back, and once it could
// not (the cause follows the prefix).
inline constexpr char kBlockLapsedText[] = "Kill Switch: блокировка сейчас не действует и будет восстановлена";
inline constexpr char kBlockNotPutBackText[] = "Kill Switch: блокировка не действует, восстановить её не удалось: ";

bool killSwitchOn(const Paths& paths);
Result<void> saveKillSwitch(const Paths& paths, bool on);

// What the rules are made from. Empty fields leave their rules out.
struct BlockRules {
  std::string Physical;      // the physical interface (en0)
  std::string LocalNetwork;  // its own IPv4 network, "address/prefix"
  std::string Endpoint;      // the server's IPv4 address
  std::string Port;          // the server's UDP port
  std::string DNS;           // the tunnel's DNS server
  std::string Tunnel;        // the utun, once the engine has named it
  std::vector<std::string> Bypass;  // the exceptions' addresses (the table)
  bool operator==(const BlockRules&) const = default;
};

struct BlockRecord {
  std::string Anchor = kBlockAnchor;
  std::string Token;  // pf's enable reference; empty until pfctl -E gave it
  BlockRules Rules;
  // The references pf held right before pfctl -E was run, until its token
  // is recorded: after a kill in between, the one pf holds beyond these is
  // the block's.
  std::optional<std::vector<std::string>> TokensBefore;
  // The block is being lifted: set before the first step of the release,
  // so that a start after a kill in the middle finishes it instead of
  // putting the block back.
  bool Released = false;
  // Why the block, found no longer in force, could not be put back; empty
  // while it holds. Cleared when it is put in force again.
  std::string Lapsed = {};
  bool operator==(const BlockRecord&) const = default;
};

// What pf shows of a recorded block. A reading that cannot be had proves
// nothing gone and counts as holding.
struct BlockHealth {
  bool enabled = true;  // pf runs
  bool held = true;     // the block's reference is among pf's
  bool loaded = true;   // the anchor has its rules
  bool reached = true;  // the main ruleset evaluates the anchor
  bool holds() const { return enabled && held && loaded && reached; }
};

// The anchor's ruleset, in pf.conf(5) syntax: the table of exceptions,
// then out rules, each quick, first match deciding.
std::string blockRulesText(const BlockRules& r);

std::string encodeBlockRecord(const BlockRecord& r);
Result<BlockRecord> decodeBlockRecord(std::string_view text);
// Nothing when no block is in force.
Result<std::optional<BlockRecord>> loadBlock(const Paths& paths);

// The IPv4 network of an interface from "ifconfig IF" ("inet A netmask
// 0xffffff00 ..."): "192.168.1.0/24"; empty when it has no IPv4 address.
Result<std::string> localNetwork(const Runner& run, const std::string& interface);

// The tokens of "pfctl -s References": on each line that starts with a
// process id, the first word of digits after it (the process name comes
// between, the time after).
std::vector<std::string> referenceTokens(std::string_view listing);

// Whether the main ruleset of "pfctl -s rules" evaluates anchor for every
// packet: an unconditioned anchor rule naming it or its parent's "/*".
bool mainRulesetReaches(std::string_view listing, const std::string& anchor);

// Asks pf whether record's block holds (pfctl -s info, -s References,
// the anchor's rules and the main ruleset's). Fails only when pf's status
// cannot be read.
Result<BlockHealth> checkBlock(const Runner& run, const BlockRecord& record);

// Puts the block in force with rules (the record's exception addresses are
// kept), or reloads it with them when it already is: the record is written
// first, then the anchor is loaded from a root-only temporary file in the
// run folder (a whole-file load replaces the anchor at once), then pf is
// enabled through a reference of the block's own unless the record holds
// one already, and its token recorded.
Result<void> engageBlock(const Paths& paths, const Runner& run, BlockRules rules);
// Replaces the exceptions' table of a block in force (recorded first);
// nothing without a block.
Result<void> replaceBlockBypass(const Paths& paths, const Runner& run, const std::vector<std::string>& addresses);
// Checks that a block in force still holds (checkBlock). Puts it back when
// not: the system's main ruleset reloaded from /etc/pf.conf where another
// program's ruleset no longer reaches the anchor, the anchor reloaded, a
// new reference where pf dropped the old one; true then. What kept it from
// being put back is recorded as the record's Lapsed and returned. Nothing
// without a block, with one being released or one whose reference is not
// known yet.
Result<bool> keepBlock(const Paths& paths, const Runner& run);
// Lifts the block: marks the record released, flushes the anchor, releases the recorded reference (one
// pf no longer holds counts as released), removes the record. A failure
// keeps the record for the next try. Nothing to do without a record; a
// record that cannot be decoded has its anchor flushed and is removed, the
// reference it held is lost until a reboot.
Result<void> releaseBlock(const Paths& paths, const Runner& run);

}  // namespace qv
