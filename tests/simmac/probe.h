// The leak probe: would a packet from this Mac to a destination leave, and
// through which interface? The routes choose the interface (loopback for
// 127/8 and ::1; an IPv6 destination needs the outside IPv6 route), then
// the packet filter judges the packet going out on it: its state table
// first, then its rules. A route whose gateway is on none of its
// interface's networks (routing.h, gatewayOnLink), or whose source address
// its interface no longer holds (routing.h, sourceHeld), still chooses the
// interface, and pf still sees the packet, but it goes nowhere. A packet
// the network beyond its interface drops (Interface::networkDrops) leaves
// the Mac and is not delivered.
//
// A probe asks about the first packet of a new flow (a TCP SYN from a
// fresh port) and changes nothing. openFlow() sends one: an app's
// connection, recorded in the Mac with the state pf keeps for it. A probe
// of an open flow asks about its later packets (TCP without SYN), which
// leave through the flow's own interface with its source address.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mac.h"
#include "pf_rules.h"

namespace simmac {

struct ProbeRequest {
  std::string address;    // IPv4 or IPv6; "fe80::1%en0" names the link
  std::string proto;      // tcp udp icmp (icmp6 for IPv6); empty: icmp
  int port = 0;           // destination port, tcp and udp only; 0: none
  int sourcePort = 0;
  std::string interface;  // bound to this interface instead of routed
  bool open = false;      // a later packet of a flow openFlow() recorded to address
};

struct ProbeResult {
  std::string error;      // a request the probe cannot answer
  int family = 4;
  std::string proto;
  std::string interface;  // empty: no route
  PfVerdict verdict;
  std::string staleGateway;  // the route's gateway when it is on none of the interface's networks
  std::string staleSource;   // the route's source address when its interface no longer holds it
  bool droppedByNetwork = false;  // the network beyond the interface drops it
  int port = 0;              // destination port: asked, or the open flow's
  int sourcePort = 0;        // asked, or the open flow's
  PfPacket packet;           // what pf judged
  bool routed() const { return !interface.empty(); }
  // Refused at once by a block return rule: pf answers TCP with a reset
  // and UDP with an ICMP unreachable; blocked ICMP is dropped silently.
  bool returned() const { return routed() && !verdict.pass && verdict.returned && (proto == "tcp" || proto == "udp"); }
  // Sent: routed to a next hop from an address of this Mac and passed by the filter.
  bool sent() const { return routed() && staleGateway.empty() && staleSource.empty() && verdict.pass; }
  // Reaches its destination's way: sent, and not dropped by the network.
  bool delivered() const { return sent() && !droppedByNetwork; }
  // Leaves the Mac: sent on an interface other than loopback (whatever the
  // network then does with it).
  bool leaves() const { return sent() && interface != "lo0"; }
};

ProbeResult probe(const Mac& mac, const ProbeRequest& request);

// The open flow a probe with open set is about: the latest one to the
// address whose protocol and ports agree with those asked (unset: any).
const Flow* findFlow(const Mac& mac, const ProbeRequest& request);

// An app opens a TCP connection or starts sending UDP: its first packet,
// from the lowest free port of the ephemeral range, judged as probe()
// judges it. When it is delivered the flow is recorded and pf keeps a
// state where a keep-state rule passed it; otherwise nothing changes.
struct OpenedFlow {
  ProbeResult first;
  std::optional<Flow> flow;  // recorded
  bool stateMade = false;
};
OpenedFlow openFlow(Mac& mac, const ProbeRequest& request);

// {"address", "family", "proto", "port", "from_port" (a source port given
//  or the open flow's), "open" (true for an open flow), "interface",
//  "filter", "state", "returned", "rule", "anchor", "gateway_unreachable"
//  and "gateway" (only for a route whose gateway is off its interface's
//  networks), "source_unavailable" and "source" (only for a route whose
//  source address its interface no longer holds), "dropped_by_network"
//  (only when true), "delivered", "leaves"}; "filter", "state" and
//  "returned" only when routed.
nlohmann::json probeJson(const ProbeRequest& request, const ProbeResult& result);

}  // namespace simmac
