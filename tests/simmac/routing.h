// The IPv4 routing table's rules, as the macOS kernel applies them to the
// routing socket: longest-prefix lookup, and adds and deletes that can be
// refused with an errno-like reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mac.h"

namespace simmac {

// The route the kernel would use for addr: the most specific matching
// route; a host route beats a /32 net route. Interface-scoped routes ('I')
// only serve scoped lookups and are skipped. nullptr when nothing matches.
const Route* lookup(const Mac& mac, std::uint32_t addr);

// True when packets sent along route find their next hop: a route via an
// IPv4 gateway ('G') needs that gateway inside a network of the route's own
// interface (address/prefix of one of its inet entries, or the peer of a
// point-to-point one). The kernel keeps a route whose gateway fell off its
// network (a static host route after the interface's address changed), and
// route get shows it, but the gateway's own lookup, scoped to that
// interface, finds nothing and the send fails (EHOSTUNREACH). Routes to a
// link, a MAC address or an interface name always have their next hop.
bool gatewayOnLink(const Mac& mac, const Route& route);

// True when the route's source address (Route::source) is still one of its
// interface's IPv4 addresses, or it has none. The kernel keeps a route
// whose address went with a network, and route get shows it as before, but
// the source of its packets is then no address of this Mac and every send
// along it fails (EADDRNOTAVAIL, "Can't assign requested address"). Deleting
// the route and adding it again gives it the current address.
bool sourceHeld(const Mac& mac, const Route& route);

// The route whose destination is exactly dest (host or net as asked),
// unscoped only. nullptr when there is none.
const Route* exactRoute(const Mac& mac, const Prefix& dest, bool host);

// What a route request asks for. Either gateway (an IPv4 address) or
// interfaceName (-interface) is set.
struct RouteRequest {
  Prefix dest;
  bool host = false;
  std::string gateway;
  std::string interfaceName;
};

// Reasons the kernel gives, as strerror() words them.
inline constexpr char kFileExists[] = "File exists";
inline constexpr char kNotInTable[] = "not in table";
inline constexpr char kUnreachable[] = "Network is unreachable";

// Adds a route or returns the kernel's reason for refusing it: a route with
// the same destination exists; the gateway is not on a directly connected
// network; the interface does not exist (the caller checks this first).
// Clones ('W': host entries the kernel copied from a covering route for a
// host it talked to) do not count as existing: an added route replaces
// one, and a net route flushes those it covers whose parent route was less
// specific. An added route takes its interface's first IPv4 address as its
// source.
std::optional<std::string> addRoute(Mac& mac, const RouteRequest& req);

// Deletes the unscoped route with exactly this destination, or returns
// "not in table". The gateway is not compared, as on macOS.
std::optional<std::string> deleteRoute(Mac& mac, const RouteRequest& req);

// route get's words for netstat's flag letters, in the kernel's bit order,
// with DONE added as the kernel does in every answer:
// "UGScg" -> "UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL".
std::string flagWords(const std::string& letters);

// Host routes the kernel adds for a point-to-point address: peer via local.
void addInterfaceRoute(Mac& mac, const Interface& iface, const InetAddress& a);

}  // namespace simmac
