#include "network_moves.h"

#include <algorithm>

#include "routing.h"

namespace simmac {

namespace {

constexpr Prefix kDefault{0, 0};

bool isDefault(const Route& r) { return !r.host() && r.dest == kDefault; }

// configd's scoping of a default route: 'I' before the trailing 'g' of
// macOS 12 and later ("UGScIg"), else at the end ("UGScI").
std::string scopedFlags(std::string flags) {
  if (!flags.empty() && flags.back() == 'g') flags.insert(flags.size() - 1, "I");
  else flags += 'I';
  return flags;
}

std::string unscopedFlags(std::string flags) {
  std::erase(flags, 'I');
  return flags;
}

// Appends network's routes on the interface name, link#N renumbered from
// network's index to this Mac's. A route to the same destination that is
// still on the interface (one kept through an address change) gives way.
void takeRoutes(Mac& mac, const Mac& network, const std::string& name, int theirIndex, int ourIndex) {
  const std::string theirLink = "link#" + std::to_string(theirIndex);
  const std::string ourLink = "link#" + std::to_string(ourIndex);
  for (Route r : network.routes) {
    if (r.interface != name) continue;
    if (r.gateway == theirLink) r.gateway = ourLink;
    std::erase_if(mac.routes, [&](const Route& x) {
      return x.interface == name && x.dest == r.dest && x.host() == r.host() && x.hasFlag('I') == r.hasFlag('I');
    });
    mac.routes.push_back(r);
  }
}

// The Wi-Fi's interface, or the reason there is none.
std::optional<std::string> findWifi(Mac& mac, Interface*& iface) {
  const Service* service = wifiService(mac);
  if (!service) return "no enabled network service";
  iface = mac.findInterface(service->device);
  if (!iface) return "no interface " + service->device + " (the device of \"" + service->name + "\")";
  return std::nullopt;
}

// With a cable in, the Wi-Fi's default routes that went with its network
// are no longer the plug's to unscope.
void forgetScopedDefaults(Mac& mac, const std::string& name) {
  if (mac.cable) std::erase_if(mac.cable->scopedDefaults, [&](const ScopedDefault& d) { return d.interface == name; });
}

}  // namespace

const Service* wifiService(const Mac& mac) {
  for (const auto& s : mac.services)
    if (s.enabled && s.port == "Wi-Fi") return &s;
  for (const auto& s : mac.services)
    if (s.enabled) return &s;
  return nullptr;
}

std::optional<std::string> joinNetwork(Mac& mac, const Mac& network, Leave how) {
  Interface* iface = nullptr;
  if (auto none = findWifi(mac, iface)) return none;
  const std::string name = iface->name;
  const std::string serviceName = wifiService(mac)->name;
  const Interface* joined = network.findInterface(name);
  if (!joined) return "the new network has no interface " + name;
  if (joined->inet.empty()) return "the new network gives " + name + " no IPv4 address";

  auto stays = [&](const Route& r) {
    return how == Leave::AddressOnly && r.host() && r.hasFlag('S') && !r.hasFlag('W') && !r.hasFlag('L') &&
           r.hasFlag('G') && parseIPv4(r.gateway);
  };
  std::erase_if(mac.routes, [&](const Route& r) { return r.interface == name && !stays(r); });
  if (mac.ipv6 && mac.ipv6->interface == name) mac.ipv6.reset();
  forgetScopedDefaults(mac, name);

  iface->inet = joined->inet;
  iface->networkDrops = joined->networkDrops;
  if (!joined->status.empty()) iface->status = joined->status;
  takeRoutes(mac, network, name, joined->index, iface->index);
  if (Service* wifi = mac.findService(serviceName)) {
    const Service* theirs = nullptr;
    for (const auto& s : network.services)
      if (s.name == serviceName) theirs = &s;
    wifi->dhcpDns = theirs ? theirs->dhcpDns : std::vector<std::string>{};
  }
  if (!mac.ipv6 && network.ipv6 && network.ipv6->interface == name) mac.ipv6 = network.ipv6;
  if (mac.cable) {
    // The wired service stays primary: the Wi-Fi's new default is scoped
    // too, and its public address waits for the cable to go.
    for (auto& r : mac.routes) {
      if (r.interface != name || !isDefault(r) || r.hasFlag('I')) continue;
      mac.cable->scopedDefaults.push_back({r.interface, r.gateway});
      r.flags = scopedFlags(r.flags);
    }
    mac.cable->publicIPv4Before = network.publicIPv4;
  } else {
    mac.publicIPv4 = network.publicIPv4;
  }
  return std::nullopt;
}

std::optional<std::string> switchWifiOff(Mac& mac) {
  Interface* iface = nullptr;
  if (auto none = findWifi(mac, iface)) return none;
  if (iface->inet.empty()) return "the Wi-Fi (" + iface->name + ") has no address: it is off already";
  std::erase_if(mac.routes, [&](const Route& r) { return r.interface == iface->name; });
  if (mac.ipv6 && mac.ipv6->interface == iface->name) mac.ipv6.reset();
  forgetScopedDefaults(mac, iface->name);
  iface->inet.clear();
  iface->networkDrops.clear();
  if (!iface->status.empty()) iface->status = "inactive";
  // What the network's DHCP gave goes with the lease.
  for (auto& s : mac.services)
    if (s.device == iface->name) s.dhcpDns.clear();
  return std::nullopt;
}

std::optional<std::string> plugCable(Mac& mac, const Mac& network) {
  if (mac.cable) return "a cable is plugged in already (" + mac.cable->interface + "); cable-unplug first";
  const Route* wiredDefault = exactRoute(network, kDefault, false);
  if (!wiredDefault) return "the new network has no default route to name its interface";
  const std::string name = wiredDefault->interface;
  const Interface* given = network.findInterface(name);
  if (!given || given->inet.empty()) return "the new network gives " + name + " no IPv4 address";
  auto theirs = std::find_if(network.services.begin(), network.services.end(),
                             [&](const Service& s) { return s.enabled && s.device == name; });
  if (theirs == network.services.end()) return "the new network has no enabled service on " + name;
  auto ours = std::find_if(mac.services.begin(), mac.services.end(), [&](const Service& s) { return s.name == theirs->name; });
  if (ours == mac.services.end()) return "this Mac has no service \"" + theirs->name + "\"";
  if (ours->device != name) return "\"" + ours->name + "\" is on " + ours->device + " here, not " + name;
  if (const Service* wifi = wifiService(mac); wifi && wifi->device == name) return name + " is the Wi-Fi, not a cable";

  CablePlug plug;
  plug.service = ours->name;
  plug.interface = name;
  plug.position = static_cast<std::size_t>(ours - mac.services.begin());
  plug.enabledBefore = ours->enabled;
  plug.dhcpDnsBefore = ours->dhcpDns;
  plug.publicIPv4Before = mac.publicIPv4;

  Service wired = *ours;
  wired.enabled = true;
  wired.dhcpDns = theirs->dhcpDns;
  mac.services.erase(ours);
  mac.services.insert(mac.services.begin(), wired);

  int index = 0;
  if (Interface* iface = mac.findInterface(name)) {
    plug.interfaceBefore = *iface;
    for (const auto& r : mac.routes)
      if (r.interface == name) plug.routesBefore.push_back(r);
    std::erase_if(mac.routes, [&](const Route& r) { return r.interface == name; });
    iface->inet = given->inet;
    iface->networkDrops = given->networkDrops;
    iface->flags |= 0x41;  // UP, RUNNING
    iface->status = "active";
    index = iface->index;
  } else {
    Interface made = *given;
    made.index = index = mac.nextIndex();
    made.status = "active";
    mac.interfaces.push_back(made);
  }
  for (auto& r : mac.routes) {
    if (!isDefault(r) || r.hasFlag('I')) continue;
    plug.scopedDefaults.push_back({r.interface, r.gateway});
    r.flags = scopedFlags(r.flags);
  }
  takeRoutes(mac, network, name, given->index, index);
  mac.publicIPv4 = network.publicIPv4;
  mac.cable = plug;
  return std::nullopt;
}

std::optional<std::string> unplugCable(Mac& mac) {
  if (!mac.cable) return "no cable is plugged in";
  const CablePlug plug = *mac.cable;
  mac.cable.reset();

  std::erase_if(mac.routes, [&](const Route& r) { return r.interface == plug.interface; });
  if (!plug.interfaceBefore) {
    mac.destroyInterface(plug.interface);
  } else if (Interface* iface = mac.findInterface(plug.interface)) {
    int index = iface->index;
    *iface = *plug.interfaceBefore;
    iface->index = index;
    mac.routes.insert(mac.routes.end(), plug.routesBefore.begin(), plug.routesBefore.end());
  }
  if (!exactRoute(mac, kDefault, false)) {
    for (const auto& d : plug.scopedDefaults) {
      auto r = std::find_if(mac.routes.begin(), mac.routes.end(), [&](const Route& x) {
        return isDefault(x) && x.hasFlag('I') && x.interface == d.interface && x.gateway == d.gateway;
      });
      if (r == mac.routes.end()) continue;
      r->flags = unscopedFlags(r->flags);
      break;
    }
  }
  auto service = std::find_if(mac.services.begin(), mac.services.end(), [&](const Service& s) { return s.name == plug.service; });
  if (service != mac.services.end()) {
    Service wired = *service;
    wired.enabled = plug.enabledBefore;
    wired.dhcpDns = plug.dhcpDnsBefore;
    mac.services.erase(service);
    mac.services.insert(mac.services.begin() + static_cast<long>(std::min(plug.position, mac.services.size())), wired);
  }
  mac.publicIPv4 = plug.publicIPv4Before;
  return std::nullopt;
}

const Service* primaryService(const Mac& mac) {
  const Route* route = exactRoute(mac, kDefault, false);
  if (!route) return nullptr;
  for (const auto& s : mac.services)
    if (s.enabled && s.device == route->interface) return &s;
  return nullptr;
}

std::vector<std::string> resolverServers(const Mac& mac) {
  const Service* s = primaryService(mac);
  if (!s) return {};
  return s->dns.empty() ? s->dhcpDns : s->dns;
}

}  // namespace simmac
