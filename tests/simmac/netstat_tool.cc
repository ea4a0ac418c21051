// /usr/sbin/netstat -rn [-f inet]: the routing table in the layout of the
// Mac's version, with the short destination forms of BSD netstat.

#include <algorithm>
#include <utility>

#include "tools.h"

namespace simmac {

namespace {

// printf's "%-*s" and "%*s": pad, never cut.
std::string left(const std::string& s, std::size_t width) { return s.size() >= width ? s : s + std::string(width - s.size(), ' '); }
std::string right(const std::string& s, std::size_t width) { return s.size() >= width ? s : std::string(width - s.size(), ' ') + s; }

// One row: destination, gateway and flags left-aligned in 18, 18 and 10,
// then the middle columns and the expire column right-aligned.
std::string row(const std::string& dest, const std::string& gw, const std::string& flags,
                const std::vector<std::pair<std::string, std::size_t>>& middle, const std::string& expire,
                std::size_t destWidth = 18) {
  std::string line = left(dest, destWidth) + " " + left(gw, destWidth) + " " + left(flags, 10);
  for (const auto& [text, width] : middle) line += " " + right(text, width);
  return line + " " + right(expire, 6) + "\n";
}

std::string destinationColumn(const Route& r) {
  if (r.host()) return formatIPv4(r.dest.addr);
  return netstatNetName(r.dest.addr, r.dest.len);
}

// The kernel's radix tree walk: by address; for one address the more
// specific networks first and host entries after them.
std::vector<const Route*> tableOrder(const Mac& mac) {
  std::vector<const Route*> rows;
  for (const auto& r : mac.routes) rows.push_back(&r);
  std::stable_sort(rows.begin(), rows.end(), [](const Route* a, const Route* b) {
    if (a->dest.addr != b->dest.addr) return a->dest.addr < b->dest.addr;
    if (a->host() != b->host()) return !a->host();
    return a->dest.len > b->dest.len;
  });
  return rows;
}

std::string inetSection(const Mac& mac) {
  bool old = mac.majorVersion() == 10 && mac.minorVersion() <= 14;
  int major = mac.majorVersion();
  std::size_t netif = major <= 11 ? 7 : major <= 13 ? 10 : 14;
  std::string out = "Internet:\n";
  if (old) {
    out += row("Destination", "Gateway", "Flags", {{"Refs", 6}, {"Use", 8}, {"Netif", 7}}, "Expire");
  } else {
    out += row("Destination", "Gateway", "Flags", {{"Netif", netif}}, "Expire");
  }
  for (const Route* r : tableOrder(mac)) {
    std::string dest = destinationColumn(*r);
    if (old) {
      out += row(dest, r->gateway, r->flags,
                 {{std::to_string(r->refs), 6}, {std::to_string(r->use), 8}, {r->interface, 7}}, r->expire);
    } else {
      out += row(dest, r->gateway, r->flags, {{r->interface, netif}}, r->expire);
    }
  }
  return out;
}

std::string inet6Section(const Mac& mac) {
  int major = mac.majorVersion();
  std::size_t netif = major <= 11 ? 7 : major <= 13 ? 10 : 14;
  std::string out = "Internet6:\n";
  out += row("Destination", "Gateway", "Flags", {{"Netif", netif}}, "Expire", 39);
  out += row("::1", "::1", "UHL", {{"lo0", netif}}, "", 39);
  if (mac.ipv6) out += row("default", mac.ipv6->gateway, "UGcg", {{mac.ipv6->interface, netif}}, "", 39);
  return out;
}

}  // namespace

Outcome netstatTool(Mac& mac, const Call& call) {
  bool routes = false;
  std::string family;
  const auto& args = call.args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-f" && i + 1 < args.size()) {
      family = args[++i];
      continue;
    }
    if (a.size() < 2 || a[0] != '-') return {64, "", "usage: netstat -rn [-f address_family]\n"};
    for (char c : a.substr(1)) {
      if (c == 'r') routes = true;
      else if (c != 'n') return {64, "", "usage: netstat -rn [-f address_family]\n"};
    }
  }
  if (!routes) return {64, "", "usage: netstat -rn [-f address_family]\n"};
  if (!family.empty() && family != "inet" && family != "inet6")
    return {1, "", "netstat: " + family + ": unknown address family\n"};
  std::string out = "Routing tables\n\n";
  if (family.empty() || family == "inet") out += inetSection(mac);
  if (family.empty()) out += "\n";
  if (family.empty() || family == "inet6") out += inet6Section(mac);
  return {0, out, ""};
}

}  // namespace simmac
