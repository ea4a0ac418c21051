#include "network-config/network_move.h"

#include <algorithm>
#include <array>

#include "network-config/dns_listing.h"
#include "network-config/interface_address.h"
#include "network-config/refusals.h"
#include "network-config/route_change.h"
#include "network-config/service_order.h"
#include "shared/constants.h"
#include "shared/ip.h"
#include "shared/strings.h"

namespace qv {

namespace {

// One row of netstat's IPv4 table.
struct TableRow {
  std::string destination;
  std::string gateway;
  std::string flags;
};

std::vector<TableRow> tableRows(std::string_view netstat) {
  std::vector<TableRow> rows;
  for (const auto& line : split(netstat, "\n")) {
    auto f = fields(line);
    if (f.size() >= 3) rows.push_back({f[0], f[1], f[2]});
  }
  return rows;
}

bool hasHeading(const std::vector<TableRow>& rows) {
  return std::any_of(rows.begin(), rows.end(),
                     [](const TableRow& r) { return r.destination == "Destination" && r.gateway == "Gateway"; });
}

const TableRow* rowTo(const std::vector<TableRow>& rows, std::string_view destination) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const TableRow& r) { return r.destination == destination; });
  return it == rows.end() ? nullptr : &*it;
}

bool presentVia(const std::vector<TableRow>& rows, std::string_view destination, std::string_view via) {
  return std::any_of(rows.begin(), rows.end(),
                     [&](const TableRow& r) { return r.destination == destination && r.gateway == via; });
}

// The two halves of the IPv4 space, as netstat prints them and as written.
constexpr std::array<std::string_view, 4> kHalves = {"0/1", "128.0/1", "0.0.0.0/1", "128.0.0.0/1"};

bool otherHalfRoute(const std::vector<TableRow>& rows, const std::string& tunnel) {
  return std::any_of(rows.begin(), rows.end(), [&](const TableRow& r) {
    return std::find(kHalves.begin(), kHalves.end(), r.destination) != kHalves.end() && r.gateway != tunnel;
  });
}

}  // namespace

Result<NetworkLook> LookNetwork(const Snapshot& s, const Runner& run) {
  NetworkLook look;
  auto def = run(kRoute, {"-n", "get", "-inet", "default"});
  if (!def) return fail(def.error());
  look.PhysicalInterface = field(*def, "interface");
  look.Gateway = field(*def, "gateway");
  if (look.PhysicalInterface.empty()) {
    look.kind = NetworkLook::Kind::none;
    return look;
  }
  // The address the Mac sends from there. None yet (the lease is still
  // coming) is no network to follow yet.
  auto address = InterfaceAddress(look.PhysicalInterface, run);
  if (!address) return fail(address.error());
  if (!*address) {
    look.kind = NetworkLook::Kind::none;
    return look;
  }
  look.PhysicalAddress = **address;

  // Another interface, another address on it (a new lease, often from a
  // router at the same address as the one before) or another router: every
  // pin made through the network before is dead, whatever route get says
  // of it.
  // (Somebody's own host route to the server names the gateway recorded,
  // which need not be the default's.)
  if (look.PhysicalInterface != s.PhysicalInterface ||
      (!s.PhysicalAddress.empty() && look.PhysicalAddress != s.PhysicalAddress) ||
      (!s.EndpointRouteExisting && !look.Gateway.empty() && look.Gateway != s.Gateway)) {
    look.kind = NetworkLook::Kind::moved;
    return look;
  }

  // The server's own route: the /1 halves catch it once a host route of
  // ours is gone, so the answer always names an interface.
  auto toServer = run(kRoute, {"-n", "get", "-inet", s.Endpoint});
  if (!toServer) return fail(toServer.error());
  if (field(*toServer, "interface").empty()) return look;
  if (!s.EndpointRouteExisting &&
      (field(*toServer, "destination") != s.Endpoint || field(*toServer, "gateway") != s.Gateway ||
       field(*toServer, "interface") != s.PhysicalInterface)) {
    look.kind = NetworkLook::Kind::moved;
    return look;
  }

  // A default route without a gateway of its own on the same interface:
  // our gateway still serves while it is on the interface's own network
  // (the route to it is the link's, without a gateway of its own); a route
  // through one that is not goes nowhere.
  if (look.Gateway != s.Gateway) {
    auto toGateway = run(kRoute, {"-n", "get", "-inet", s.Gateway});
    if (!toGateway) return fail(toGateway.error());
    const std::string via = field(*toGateway, "interface");
    if (!via.empty() && (via != s.PhysicalInterface || !field(*toGateway, "gateway").empty())) {
      look.kind = NetworkLook::Kind::moved;
    }
  }
  return look;
}

Result<MoveCheck> CheckMove(const Snapshot& s, const NetworkLook& look, const std::string& serverAddress,
                            bool outsideIPv6Blocked, const Runner& run) {
  MoveCheck check;
  auto refuse = [&check](std::string text) -> Result<MoveCheck> {
    check.refusal = std::move(text);
    return check;
  };
  NewNetwork n;
  n.Gateway = look.Gateway;
  n.PhysicalInterface = look.PhysicalInterface;
  n.PhysicalAddress = look.PhysicalAddress;

  if (tunName(n.PhysicalInterface)) {
    return refuse(refusal::otherVPN(n.PhysicalInterface));
  }
  if (!parseIPv4(n.Gateway) || !n.PhysicalInterface.starts_with("en")) {
    return refuse(refusal::kNoPhysicalGateway);
  }
  if (!outsideIPv6Blocked) {
    auto outside6 = run(kRoute, {"-n", "get", "-inet6", kProbeIPv6});
    if (outside6 && !field(*outside6, "interface").empty()) {
      return refuse(refusal::kOutsideIPv6);
    }
  }
  // Our own halves cover the server's tunnel address; a local network or
  // another route more specific than them collides.
  auto toTunnelNet = run(kRoute, {"-n", "get", "-inet", serverAddress});
  if (!toTunnelNet) return fail(toTunnelNet.error());
  if (field(*toTunnelNet, "destination") != "default" && field(*toTunnelNet, "interface") != s.Tunnel) {
    return refuse(refusal::kSubnetCollision);
  }

  auto table = run(kNetstat, {"-rn", "-f", "inet"});
  if (!table) return fail(table.error());
  const auto rows = tableRows(*table);
  if (!hasHeading(rows)) return fail("таблица маршрутов не прочитана; сеть не сменена");
  if (otherHalfRoute(rows, s.Tunnel)) return refuse(refusal::kHalfRoutes);
  n.Table = std::move(*table);

  auto order = run(kNetworksetup, {"-listnetworkserviceorder"});
  if (!order) return fail(order.error());
  n.DNSService = serviceOf(*order, n.PhysicalInterface);
  if (n.DNSService.empty() || n.DNSService.find_first_of("\r\n") != std::string::npos) {
    return refuse(refusal::kNoService);
  }
  auto dns = run(kNetworksetup, {"-getdnsservers", n.DNSService});
  if (!dns) return fail(dns.error());
  auto listed = dnsListing(*dns);
  if (!listed) return refuse(refusal::kUnexpectedDNS);
  n.DNSBefore = std::move(*listed);
  check.network = std::move(n);
  return check;
}

namespace {

// The tunnel's DNS moves to the service of the network the Mac moved to.
// The service is set first, while it is listed among the earlier services
// the teardown puts back, and named the recorded service only once it
// shows the tunnel's server: until then the recorded service is the one
// left, which still shows it, so status never sees a service without our
// DNS during a move that succeeds. A set that fails names the new service
// all the same, with the change not made: status then tells the truth and
// the repair takes over.
Result<void> moveDNS(Snapshot& s, const NewNetwork& to, const std::string& dns, const Persist& persist,
                     const Runner& run) {
  auto known = [&](const std::string& service) {
    return std::find_if(s.EarlierDNS.begin(), s.EarlierDNS.end(),
                        [&](const ServiceDNS& e) { return e.DNSService == service; });
  };
  const bool showsOurs = to.DNSBefore && *to.DNSBefore == std::vector<std::string>{dns};
  // The new service, showing the tunnel's server, becomes the recorded
  // one; the one left keeps our server and is listed for the teardown.
  auto name = [&](OptionalList before) -> Result<void> {
    if (s.DNSChanged && known(s.DNSService) == s.EarlierDNS.end()) s.EarlierDNS.push_back({s.DNSService, s.DNSBefore});
    if (auto listed = known(to.DNSService); listed != s.EarlierDNS.end()) s.EarlierDNS.erase(listed);
    s.DNSService = to.DNSService;
    s.DNSBefore = std::move(before);
    s.DNSChanged = true;
    return persist(s);
  };

  auto back = known(to.DNSService);
  // A service the tunnel comes back to that still shows its server is
  // taken back with the servers it had before.
  if (back != s.EarlierDNS.end() && showsOurs) return name(back->DNSBefore);

  // A service that shows the tunnel's server without our record of it has
  // lost the user's servers: it goes back to automatic DNS.
  const OptionalList before = showsOurs ? OptionalList{} : to.DNSBefore;
  if (back != s.EarlierDNS.end()) {
    back->DNSBefore = before;  // somebody else's servers by now
  } else {
    s.EarlierDNS.push_back({to.DNSService, before});
  }
  if (auto r = persist(s); !r) return r;
  auto set = run(kNetworksetup, {"-setdnsservers", to.DNSService, dns});
  if (set) return name(before);

  // Refused or failed outright: nothing was set. Killed at its time limit:
  // it may have been, and the service stays listed for the teardown.
  if (!set.error().signal()) {
    if (auto listed = known(to.DNSService); listed != s.EarlierDNS.end()) s.EarlierDNS.erase(listed);
  }
  const Error failed = set.error();
  if (s.DNSChanged && known(s.DNSService) == s.EarlierDNS.end()) s.EarlierDNS.push_back({s.DNSService, s.DNSBefore});
  s.DNSService = to.DNSService;
  s.DNSBefore = before;
  s.DNSChanged = false;
  if (auto r = persist(s); !r) return fail(Error::wrap("", failed, "; журнал: " + r.error().text()));
  return fail(failed);
}

}  // namespace

Result<void> Repin(Snapshot& s, const NewNetwork& to, const std::string& dns, const Persist& persist,
                   const Runner& run, const std::function<Result<void>(const Snapshot&)>& beforeRoutes) {
  const auto rows = tableRows(to.Table);
  // Pins made from another address are dead even through the same router.
  const bool samePath = to.Gateway == s.Gateway && to.PhysicalInterface == s.PhysicalInterface &&
                        !s.PhysicalAddress.empty() && to.PhysicalAddress == s.PhysicalAddress;
  const std::string oldGateway = s.Gateway;
  const bool hadServerRoute = s.RouteEndpoint;

  // 1. The routes of the network left. Deleted first, so that the record
  // never names a gateway whose routes it no longer knows.
  auto leave = [&](const std::string& host) -> Result<bool> {
    const bool there = presentVia(rows, host, oldGateway);
    if (there && samePath) return false;  // still serves
    if (there) {
      if (auto r = routeChange(run, {"-n", "delete", "-inet", "-host", host, oldGateway}); !r) return fail(r.error());
    }
    return true;
  };
  if (s.BypassRoutes) {
    for (const std::string& ip : std::vector<std::string>(*s.BypassRoutes)) {
      if (!parseIPv4(ip)) continue;  // never a route of ours
      auto gone = leave(ip);
      if (!gone) return fail(gone.error());
      if (!*gone) continue;
      std::erase(*s.BypassRoutes, ip);
      if (auto r = persist(s); !r) return r;
    }
  }
  if (s.RouteEndpoint) {
    auto gone = leave(s.Endpoint);
    if (!gone) return fail(gone.error());
    if (*gone) {
      s.RouteEndpoint = false;
      if (auto r = persist(s); !r) return r;
    }
  }

  // 2. The new network's router and address. A host route to the server
  // that the table shows and that was not ours is somebody's own, as at
  // connect.
  const TableRow* toServer = rowTo(rows, s.Endpoint);
  s.EndpointRouteExisting = !s.RouteEndpoint && toServer && toServer->flags.find('S') != std::string::npos &&
                            toServer->flags.find('W') == std::string::npos &&
                            !(hadServerRoute && toServer->gateway == oldGateway);
  s.Gateway = to.Gateway;
  s.PhysicalInterface = to.PhysicalInterface;
  s.PhysicalAddress = to.PhysicalAddress;
  if (auto r = persist(s); !r) return r;

  // 3. The kill switch's rules, before the server's packets take the new way.
  if (beforeRoutes) {
    if (auto r = beforeRoutes(s); !r) return r;
  }

  // 4. The server's host route and DNS on the new network.
  if (!s.EndpointRouteExisting && !s.RouteEndpoint) {
    if (auto r = s.change(&Snapshot::RouteEndpoint, kRoute, {"-n", "add", "-inet", "-host", s.Endpoint, s.Gateway},
                          persist, run);
        !r) {
      return r;
    }
  }
  if (to.DNSService != s.DNSService) return moveDNS(s, to, dns, persist, run);
  if (!s.DNSChanged) {
    return s.change(&Snapshot::DNSChanged, kNetworksetup, {"-setdnsservers", s.DNSService, dns}, persist, run);
  }
  return {};
}

}  // namespace qv
