// The physical network before connecting, the tunnel interface, and every
// change the helper has made to routes and DNS since. Stored under "Network"
// in the state journal, so a teardown after a crash knows what to undo.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "network-config/command.h"
#include "shared/error.h"

namespace qv {

struct Snapshot;

// Writes a changed snapshot to the state journal; called after each change
// the snapshot records. Takes a copy of the whole record.
using Persist = std::function<Result<void>(Snapshot)>;

// A list that was never filled (null in the journal) differs from one that
// was emptied ([]); both read as empty.
using OptionalList = std::optional<std::vector<std::string>>;

// A network service whose DNS servers the helper set while the tunnel rode
// on it, and which the Mac has left for another since: its servers stay
// pointed into the tunnel (it may be the primary again any moment) until
// the teardown puts them back.
struct ServiceDNS {
  std::string DNSService;
  OptionalList DNSBefore;  // its servers before (none: not set by hand)
  bool operator==(const ServiceDNS&) const = default;
};

struct Snapshot {
  std::string Gateway;            // physical IPv4 gateway, dotted form
  std::string PhysicalInterface;  // en...
  // PhysicalInterface's IPv4 address when the pins through Gateway were
  // made: a route keeps the source address it was added with, so a new
  // address (a new lease from the same router) leaves every pin dead.
  // Empty when not known (a journal of an earlier version).
  std::string PhysicalAddress;
  std::string DNSService;         // network service of PhysicalInterface
  OptionalList DNSBefore;         // its DNS servers before connecting
  std::string Endpoint;           // the server's IPv4 address, no port
  std::string Tunnel;             // utun followed by digits
  // The change flags are journalled right before their change is made, so
  // each says "may have been made"; Restore looks before it undoes.
  bool RouteEndpoint = false;     // host route to Endpoint via Gateway added
  bool RouteLow = false;          // 0.0.0.0/1 on Tunnel added
  bool RouteHigh = false;         // 128.0.0.0/1 on Tunnel added
  bool DNSChanged = false;        // the service's DNS servers were set
  bool EndpointRouteExisting = false;  // a host route to Endpoint existed before
  OptionalList BypassRoutes;      // addresses with a bypass host route via Gateway
  // Services the tunnel rode on before the Mac moved to DNSService's; only
  // in the journal when there are any.
  std::vector<ServiceDNS> EarlierDNS;

  bool operator==(const Snapshot&) const = default;

  // Points the tunnel interface, the two /1 routes, the server's host route
  // and DNS into the tunnel, calling persist with each change's flag set
  // before making it. Returns the first failure unchanged and undoes
  // nothing itself.
  Result<void> Apply(const std::string& address, const std::string& dns, std::int64_t mtu, const Persist& persist,
                     const Runner& run = Command);

  // One change of the Mac that the record flags: the flag is set and
  // journalled through persist, then the tool runs (a route add or delete
  // through routeChange). A run refused or failed outright made no change:
  // its flag is taken back and journalled again. One killed at its time
  // limit may have made it, and stays recorded.
  Result<void> change(bool Snapshot::*flag, const std::string& tool, const std::vector<std::string>& args,
                      const Persist& persist, const Runner& run);

  // Undoes the recorded changes that the live routing table and DNS still
  // show with the helper's own values. Never stops early; gives the texts
  // of the steps that failed, in order (empty when all went well). The
  // flag (or bypass entry) of each change undone or found gone is cleared,
  // so the snapshot then records only what still needs undoing: a retry
  // repeats what failed and never touches what a later tunnel set up the
  // same way. The services of EarlierDNS get their servers back after
  // DNSService's, on the same terms.
  std::vector<std::string> Restore(const std::string& ownedDNS, const Runner& run = Command);

  // Bypass routes: single public IPv4 addresses routed around the tunnel
  // through the physical gateway. All route runs go through bypassCommand;
  // the journal is written through persist before a route is created.
  Result<void> AddBypassIP(const std::string& ip, const Persist& persist);
  Result<void> RemoveBypassIP(const std::string& ip, const Persist& persist);
  bool BypassRouteActive(const std::string& ip) const;
};

// Puts a network service's DNS servers back to before (none: "Empty") when
// the service still shows exactly owned; a setting somebody made since is
// left alone and is no failure. A failed reading is a failure (the change
// may still be there), except that of a service that no longer exists,
// which has nothing left to put back.
Result<void> RestoreDNS(const std::string& service, const std::string& owned, const OptionalList& before,
                        const Runner& run);

// True for an IPv4 address (or IPv4-mapped IPv6) that may bypass the tunnel:
// public unicast, outside the private, shared, loopback, link-local,
// benchmarking, protocol-assignment and multicast/reserved ranges.
bool PublicBypassIPv4(std::string_view value);

// Reads the physical network before connecting and refuses an unsafe one.
// Changes nothing. endpoint is the server's host (no port). An outside IPv6
// route is refused unless outsideIPv6Blocked: the kill switch's packet
// filter then lets no IPv6 packet beyond the link.
Result<Snapshot> preflight(const std::string& endpoint, const std::string& serverAddress, const Runner& run,
                           bool outsideIPv6Blocked = false);

}  // namespace qv
