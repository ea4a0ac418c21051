// Host routes that send single public IPv4 addresses around the tunnel
// through the physical gateway. Every route run goes through bypassCommand;
// the journal names a route before the route exists.
#include <algorithm>

#include "network-config/route_change.h"
#include "network-config/snapshot.h"
#include "shared/constants.h"
#include "shared/ip.h"

namespace qv {

namespace {

bool inRange(std::uint32_t a, std::uint32_t net, int prefix) {
  std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (a & mask) == net;
}

constexpr std::uint32_t ip4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

struct RouteView {
  std::string destination, gateway, interface;
};

Result<RouteView> routeTo(const std::string& ip) {
  auto out = bypassCommand(kRoute, {"-n", "get", "-inet", ip});
  if (!out) return fail(out.error());
  return RouteView{field(*out, "destination"), field(*out, "gateway"), field(*out, "interface")};
}

bool listed(const OptionalList& list, const std::string& ip) {
  return list && std::find(list->begin(), list->end(), ip) != list->end();
}

}  // namespace

bool PublicBypassIPv4(std::string_view value) {
  auto v4 = parseIPv4(value);
  if (!v4) return false;
  const std::uint32_t a = *v4;
  struct Net {
    std::uint32_t net;
    int prefix;
  };
  static constexpr Net kNever[] = {
      {ip4(0, 0, 0, 0), 8},       // this network
      {ip4(10, 0, 0, 0), 8},      // private
      {ip4(100, 64, 0, 0), 10},   // shared address space
      {ip4(127, 0, 0, 0), 8},     // loopback
      {ip4(169, 254, 0, 0), 16},  // link-local
      {ip4(172, 16, 0, 0), 12},   // private
      {ip4(192, 0, 0, 0), 24},    // protocol assignments
      {ip4(192, 168, 0, 0), 16},  // private
      {ip4(198, 18, 0, 0), 15},   // benchmarking
      {ip4(224, 0, 0, 0), 3},     // multicast, reserved, broadcast
  };
  return std::none_of(std::begin(kNever), std::end(kNever), [&](const Net& n) { return inRange(a, n.net, n.prefix); });
}

Result<void> Snapshot::AddBypassIP(const std::string& ip, const Persist& persist) {
  if (!PublicBypassIPv4(ip) || ip == Endpoint) return fail("недопустимый IPv4 для исключения");
  if (!tunName(Tunnel) || !parseIPv4(Gateway)) return fail("VPN-маршрут не готов");
  if (listed(BypassRoutes, ip)) return {};

  // Traffic to ip must go into the tunnel now: any more specific route is
  // somebody else's and stays as it is.
  auto now = routeTo(ip);
  if (!now) return fail(now.error());
  if (now->interface != Tunnel) return fail("маршрут к " + ip + " уже принадлежит другой сети; не меняем его");

  const OptionalList before = BypassRoutes;
  if (!BypassRoutes) BypassRoutes.emplace();
  BypassRoutes->push_back(ip);
  if (auto r = persist(*this); !r) {
    BypassRoutes = before;
    return r;
  }

  if (auto added = routeChange(bypassCommand, {"-n", "add", "-inet", "-host", ip, Gateway}); !added) {
    BypassRoutes = before;
    auto journal = persist(*this);
    if (journal) return added;
    return fail(Error::wrap("маршрут: ", added.error(), "; журнал: " + journal.error().text()));
  }

  auto confirmed = routeTo(ip);
  if (!confirmed || confirmed->interface != PhysicalInterface || confirmed->gateway != Gateway) {
    return fail("исключение " + ip + " добавлено, но физический маршрут не подтверждён");
  }
  return {};
}

Result<void> Snapshot::RemoveBypassIP(const std::string& ip, const Persist& persist) {
  if (!listed(BypassRoutes, ip)) return {};

  auto now = routeTo(ip);
  if (!now) return fail(now.error());
  // Delete only the helper's own host route; one that is gone or belongs to
  // somebody else is left alone.
  if (now->destination == ip && now->gateway == Gateway && now->interface == PhysicalInterface) {
    if (auto r = routeChange(bypassCommand, {"-n", "delete", "-inet", "-host", ip, Gateway}); !r) return r;
  }

  BypassRoutes->erase(std::find(BypassRoutes->begin(), BypassRoutes->end(), ip));
  return persist(*this);
}

bool Snapshot::BypassRouteActive(const std::string& ip) const {
  if (!listed(BypassRoutes, ip)) return false;
  auto now = routeTo(ip);
  return now && now->destination == ip && now->gateway == Gateway && now->interface == PhysicalInterface;
}

}  // namespace qv
