// Undoes the changes the snapshot records, but only those the live routing
// table and DNS settings still show with the helper's own values, so it is
// safe to run after a crash, after a partial failure, or twice.
#include <algorithm>
#include <initializer_list>

#include "network-config/dns_listing.h"
#include "network-config/route_change.h"
#include "network-config/snapshot.h"
#include "shared/constants.h"
#include "shared/ip.h"
#include "shared/strings.h"

namespace qv {

namespace {

// The routing table as read once, before anything is deleted.
class RouteTable {
 public:
  explicit RouteTable(std::string_view netstat) {
    for (const auto& line : split(netstat, "\n")) {
      auto f = fields(line);
      if (f.size() >= 2) rows_.push_back({f[0], f[1]});
    }
  }

  // True when some row goes to one of targets through via (destination and
  // gateway columns compared as exact texts).
  bool present(std::initializer_list<std::string_view> targets, std::string_view via) const {
    return std::any_of(rows_.begin(), rows_.end(), [&](const Row& r) {
      return r.gateway == via && std::find(targets.begin(), targets.end(), r.destination) != targets.end();
    });
  }

 private:
  struct Row {
    std::string destination;
    std::string gateway;
  };
  std::vector<Row> rows_;
};

// netstat's table always has its column heading; a reply without one
// (empty, garbled) shows nothing of what the table holds, so it is no
// proof that a route is gone.
bool routingTable(std::string_view out) {
  for (const auto& line : split(out, "\n")) {
    auto f = fields(line);
    if (f.size() >= 2 && f[0] == "Destination" && f[1] == "Gateway") return true;
  }
  return false;
}

// macOS's answer for a service that does not exist (any more): the line
// "<name> is not a recognized network service." on standard output. It is
// known by that line alone: the exit status that comes with it (4 on the
// Macs seen) is documented nowhere, and a disconnect must not fail because
// another version reports it otherwise.
bool unknownService(std::string_view output, const std::string& service) {
  const std::string sentence = service + " is not a recognized network service.";
  for (const auto& l : split(output, "\n")) {
    // Alone on its line, or after the runner's "<tool>: <cause>: ".
    const std::string_view line = trimSpace(l);
    if (line == sentence || line.ends_with(": " + sentence)) return true;
  }
  return false;
}

}  // namespace

Result<void> RestoreDNS(const std::string& service, const std::string& owned, const OptionalList& before,
                        const Runner& run) {
  auto now = run(kNetworksetup, {"-getdnsservers", service});
  if (!now) {
    if (!now.error().signal() && unknownService(now.error().text(), service)) return {};
    return fail(now.error());
  }
  if (unknownService(*now, service)) return {};
  if (trimSpace(*now) != owned) {
    // Somebody's setting since is a listing too; anything else is a reading
    // that failed, and our server may still be in place behind it.
    if (!dnsListing(*now)) return fail("неожиданный вывод DNS; прежние серверы DNS не возвращены");
    return {};
  }
  std::vector<std::string> args = {"-setdnsservers", service};
  if (before && !before->empty()) {
    args.insert(args.end(), before->begin(), before->end());
  } else {
    args.push_back("Empty");  // clears the manual setting
  }
  if (auto r = run(kNetworksetup, args); !r) return fail(r.error());
  return {};
}

std::vector<std::string> Snapshot::Restore(const std::string& ownedDNS, const Runner& run) {
  std::vector<std::string> failures;
  // Runs one undo step; its change is no longer ours once it succeeded.
  auto undo = [&](const Result<void>& r) {
    if (r) return true;
    failures.push_back(r.error().text());
    return false;
  };

  // Without a table nothing counts as present or gone, and no route is
  // deleted or forgotten.
  std::string netstat;
  bool tableRead = false;
  if (auto t = run(kNetstat, {"-rn", "-f", "inet"})) {
    if (routingTable(*t)) {
      netstat = std::move(*t);
      tableRead = true;
    } else {
      failures.push_back("таблица маршрутов не прочитана; маршруты не удалены");
    }
  } else {
    failures.push_back(t.error().text());
  }
  const RouteTable table(netstat);
  // Undoes a route the table shows; true when the route is no longer there.
  auto route = [&](bool present, const std::vector<std::string>& args) {
    if (!tableRead) return false;
    return !present || undo(routeChange(run, args));
  };

  if (BypassRoutes) {
    std::vector<std::string> left;
    for (const auto& entry : *BypassRoutes) {
      if (!parseIPv4(entry)) continue;  // never a route of ours
      if (!route(table.present({entry}, Gateway), {"-n", "delete", "-inet", "-host", entry, Gateway})) {
        left.push_back(entry);
      }
    }
    BypassRoutes = std::move(left);
  }

  // DNS goes back only while the service still shows exactly our server.
  // A reading that failed is a failure, so the journal (the only record of
  // the servers before) keeps it for the next attempt.
  if (DNSChanged && undo(RestoreDNS(DNSService, ownedDNS, DNSBefore, run))) DNSChanged = false;
  std::erase_if(EarlierDNS, [&](const ServiceDNS& s) { return undo(RestoreDNS(s.DNSService, ownedDNS, s.DNSBefore, run)); });

  if (tunName(Tunnel)) {
    if (RouteHigh &&
        route(table.present({"128.0/1", "128.0.0.0/1"}, Tunnel), {"-n", "delete", "-inet", "128.0.0.0/1", "-interface", Tunnel})) {
      RouteHigh = false;
    }
    if (RouteLow &&
        route(table.present({"0/1", "0.0.0.0/1"}, Tunnel), {"-n", "delete", "-inet", "0.0.0.0/1", "-interface", Tunnel})) {
      RouteLow = false;
    }
  } else {
    // No interface of that name can carry a route of ours.
    RouteHigh = RouteLow = false;
  }

  if (RouteEndpoint && route(table.present({Endpoint}, Gateway), {"-n", "delete", "-inet", "-host", Endpoint, Gateway})) {
    RouteEndpoint = false;
  }
  return failures;
}

}  // namespace qv
