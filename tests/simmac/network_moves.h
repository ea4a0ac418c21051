// The Mac moving between networks, as the kernel and configd change it: the
// Wi-Fi joining another network or switched off, and a wired network
// plugged in beside the Wi-Fi and unplugged again. Interfaces and routes
// that are not part of the move, running engines, DNS servers set by hand,
// the outside IPv6 route of another interface and pf stay as they are.
//
// The primary service is the one whose device carries the unscoped default
// route: the kernel takes the primary interface from that route (xnu's
// route.c, primary_ifscope), and configd scopes the default routes of the
// other services to their interfaces ('I').
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mac.h"

namespace simmac {

// The Wi-Fi's service: the enabled service whose hardware port is "Wi-Fi",
// else the first enabled service. nullptr when no service is enabled.
const Service* wifiService(const Mac& mac);

// How the Wi-Fi leaves its old network.
enum class Leave {
  // Only the address changes, the common way: macOS's DHCP client leaves a
  // network by deleting the interface's address (SIOCDIFADDR, in_ifscrub).
  // The interface's own routes go (its subnet, its /32s, link-layer entries
  // 'L', clones 'W', and the default route configd replaces), while static
  // host routes added by programs ('H' and 'S' via an IPv4 gateway) stay:
  // they keep the old router, which may be on none of the interface's new
  // networks, and the old address as their source, which the interface no
  // longer holds (routing.h, gatewayOnLink and sourceHeld).
  AddressOnly,
  // The interface goes down with its old address (an adapter unplugged,
  // the Wi-Fi switched off and on): the kernel deletes every IPv4 route on
  // it (in_ifadown), static routes added by programs and clones included.
  InterfaceDown,
};

// The Wi-Fi leaves its network and joins network's (another Mac, e.g. a
// scenario): it takes network's IPv4 addresses, status and network drops
// for its device and network's routes on it (link#N renumbered to this
// Mac's index; a route of network replaces a kept one to the same
// destination), and the outside IPv6 route follows when it is on that
// device. The Wi-Fi's service takes the DNS servers the new network's DHCP
// gives (dhcp_dns of network's service of the same name; none without
// one); those set by hand stay. public_ipv4 becomes network's. With a
// cable plugged in, the Wi-Fi's new default route is scoped, as the old one
// was. Returns the reason for refusing, with the Mac unchanged: no enabled
// service, no such interface, or no IPv4 address for it in network.
std::optional<std::string> joinNetwork(Mac& mac, const Mac& network, Leave how = Leave::AddressOnly);

// The Wi-Fi is switched off: its device loses its IPv4 addresses, its
// network (and what that drops) and every IPv4 route on it (in_ifadown),
// its services the DNS servers DHCP gave with the lease, the outside IPv6
// route goes when it is on that device, and the interface shows "status:
// inactive". Refused when the Wi-Fi has no address (off
// already) or there is no Wi-Fi.
std::optional<std::string> switchWifiOff(Mac& mac);

// A cable is plugged in: network (a Mac, e.g. a scenario) names the wired
// interface by its unscoped default route, and gives that interface's
// IPv4 addresses, network drops and routes and its service's DHCP DNS
// servers. The interface is created (next free index) or updated and
// marked active; its routes come (link#N renumbered); this Mac's service
// of the same name is enabled, takes the DHCP DNS servers and moves first
// in the service order; every other unscoped default route becomes scoped
// ('I'), so the wired service is primary; public_ipv4 becomes network's.
// What it changed is kept in mac.cable. Refused, with the Mac unchanged,
// when a cable is in already, network has no default route, no address for
// the interface, no enabled service on it, this Mac has no service of that
// name, or the interface is the Wi-Fi.
std::optional<std::string> plugCable(Mac& mac, const Mac& network);

// The cable is pulled: every route on the wired interface goes with its
// addresses (the interface goes when the plug created it, else it is as it
// was), the default route the plug scoped is unscoped again (unless another
// unscoped default exists by then), the service is enabled, ordered and
// given DHCP DNS as before (DNS servers set by hand stay as set), and
// public_ipv4 is the one before. Refused when no cable is in.
std::optional<std::string> unplugCable(Mac& mac);

// The primary service: the first enabled service whose device carries the
// unscoped default route. nullptr when there is no default route or no
// service on its interface (another VPN's utun).
const Service* primaryService(const Mac& mac);

// The DNS servers macOS asks now: the primary service's servers set by
// hand, else the ones its DHCP gave. Empty without a primary service.
std::vector<std::string> resolverServers(const Mac& mac);

}  // namespace simmac
