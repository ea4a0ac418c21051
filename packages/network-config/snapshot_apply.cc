// Points the Mac's IPv4 traffic and DNS into the tunnel, one tool at a time,
// journalling each change that outlives the engine right after it succeeded.
#include <string>

#include "network-config/route_change.h"
#include "network-config/snapshot.h"
#include "shared/constants.h"
#include "shared/ip.h"

namespace qv {

Result<void> Snapshot::Apply(const std::string& address, const std::string& dns, std::int64_t mtu,
                             const Persist& persist, const Runner& run) {
  if (!tunName(Tunnel)) return fail("неверное имя utun");
  auto cidr = parseCIDR(address);
  std::optional<std::uint32_t> v4;
  if (cidr) v4 = cidr->addr.v4();
  if (!v4) return fail("неверный адрес");
  const std::string ip = formatIPv4(*v4);

  // The interface settings vanish with the interface: nothing to journal.
  const std::vector<std::vector<std::string>> interfaceSteps = {
      {Tunnel, "inet", address, ip, "alias"},
      {Tunnel, "mtu", std::to_string(mtu)},
      {Tunnel, "up"},
  };
  for (const auto& args : interfaceSteps) {
    if (auto r = run(kIfconfig, args); !r) return fail(r.error());
  }

  auto record = [&](bool Snapshot::*flag) -> Result<void> {
    this->*flag = true;
    return persist(*this);
  };

  if (!EndpointRouteExisting) {
    // The encrypted packets to the server keep leaving through the
    // physical gateway.
    if (auto r = routeChange(run, {"-n", "add", "-inet", "-host", Endpoint, Gateway}); !r) return r;
    if (auto r = record(&Snapshot::RouteEndpoint); !r) return r;
  }
  // The two halves cover all of IPv4 and win over the default route, which
  // stays untouched.
  if (auto r = routeChange(run, {"-n", "add", "-inet", "0.0.0.0/1", "-interface", Tunnel}); !r) return r;
  if (auto r = record(&Snapshot::RouteLow); !r) return r;
  if (auto r = routeChange(run, {"-n", "add", "-inet", "128.0.0.0/1", "-interface", Tunnel}); !r) return r;
  if (auto r = record(&Snapshot::RouteHigh); !r) return r;

  if (auto r = run(kNetworksetup, {"-setdnsservers", DNSService, dns}); !r) return fail(r.error());
  return record(&Snapshot::DNSChanged);
}

}  // namespace qv
