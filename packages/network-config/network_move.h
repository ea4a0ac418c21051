// Following the Mac to another network while the tunnel is up.
//
// A laptop joins another Wi-Fi, wakes on another network or gets a cable:
// the tunnel's own routes (the two /1 halves on the utun) stay, but the
// server's host route and the exceptions' bypass routes were made through
// the router of the network before. The kernel either drops them with the
// old address or keeps them behind a router that is no longer on the link;
// either way the engine's packets to the server fall into the tunnel
// itself. The new primary service may also ask DNS servers of its own.
// LookNetwork tells whether that happened, CheckMove reads the new network
// and refuses one the tunnel cannot take over (in preflight's words), and
// Repin moves the pins, journalling each change before it is made.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "network-config/command.h"
#include "network-config/snapshot.h"
#include "shared/error.h"

namespace qv {

struct NetworkLook {
  enum class Kind {
    same,   // the tunnel rides on the network the Mac uses
    moved,  // the Mac uses another network (or the server's route is lost)
    none,   // no default route at all: nothing to follow yet
  };
  Kind kind = Kind::same;
  // The default route's, and the address its interface sends from.
  std::string Gateway;
  std::string PhysicalInterface;
  std::string PhysicalAddress;
};

// Looks where the Mac's traffic leaves now against what the snapshot pins:
// moved when the default route's interface is not the snapshot's, when its
// address is not the one the pins were made from (a new lease, often from
// a router at the same address: the kernel keeps the pins with their old
// source address, and nothing gets through them), when the default's
// gateway is another one, when the server's host route (unless it was
// somebody else's already) is gone or no longer goes via the snapshot's
// gateway and interface, or, for a default route without a gateway, when
// the snapshot's gateway is no longer on the interface's own network.
// None while there is no default route, or its interface has no IPv4
// address yet. Two route queries and an ifconfig; one more only for a
// default route without a gateway. A reply that shows no route where one
// must be proves nothing: same.
Result<NetworkLook> LookNetwork(const Snapshot& s, const Runner& run);

// What the tunnel takes over from the network it moves to.
struct NewNetwork {
  std::string Gateway;
  std::string PhysicalInterface;
  std::string PhysicalAddress;
  std::string DNSService;
  OptionalList DNSBefore;  // the service's servers as listed now
  std::string Table;       // netstat's IPv4 table as read
};

struct MoveCheck {
  std::optional<NewNetwork> network;
  std::string refusal;  // set instead of network: preflight's own words
};

// Reads the network the Mac moved to (look: moved) and refuses what
// preflight refuses, where the tunnel's own utun and /1 routes are no
// other VPN's: the default route through a utun, no IPv4 gateway on an en
// interface, an outside IPv6 route (unless outsideIPv6Blocked), the
// tunnel's server address routed locally, /1 routes of another VPN, no
// network service for the interface, a DNS listing that is none. Changes
// nothing. A refusal comes back in the check; a failed tool run is the
// error, unchanged.
Result<MoveCheck> CheckMove(const Snapshot& s, const NetworkLook& look, const std::string& serverAddress,
                            bool outsideIPv6Blocked, const Runner& run);

// Moves the snapshot's pins to `to`, in this order:
//  1. The host routes of the network left (the server's, the bypass ones)
//     that the table still shows via the old gateway are deleted, and
//     every one deleted or found gone leaves the record (journalled after
//     each deletion). Only when gateway, interface and the address they
//     were made from all stay the same do the ones still present stay.
//  2. The record takes the new gateway, interface and service. A service
//     left whose DNS the tunnel set keeps it and goes to EarlierDNS; one
//     the tunnel comes back to is taken back from there while it still
//     shows the tunnel's server (dns). A host route to the server that the
//     table shows and that was not ours stays somebody else's.
//  3. beforeRoutes runs with the record (the kill switch's rules follow
//     here); may be empty.
//  4. The server's host route via the new gateway, then the new service's
//     DNS, each through change (journalled before it is made).
// The first failure ends it; the record (and the journal) then says what
// exists, and a later Repin or Restore carries on from there.
Result<void> Repin(Snapshot& s, const NewNetwork& to, const std::string& dns, const Persist& persist,
                   const Runner& run, const std::function<Result<void>(const Snapshot&)>& beforeRoutes = {});

}  // namespace qv
