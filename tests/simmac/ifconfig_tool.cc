// /sbin/ifconfig: show interfaces; give a utun its address, MTU and up.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "routing.h"
#include "tools.h"

namespace simmac {

namespace {

std::string flagNames(unsigned flags) {
  static const char* names[] = {"UP",      "BROADCAST", "DEBUG",   "LOOPBACK", "POINTOPOINT", "SMART",
                                "RUNNING", "NOARP",     "PROMISC", "ALLMULTI", "OACTIVE",     "SIMPLEX",
                                "LINK0",   "LINK1",     "LINK2",   "MULTICAST"};
  std::string out;
  for (unsigned bit = 0; bit < 16; ++bit) {
    if (!(flags & (1u << bit))) continue;
    if (!out.empty()) out += ',';
    out += names[bit];
  }
  return out;
}

std::string hexMask(int prefix) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", prefixMask(prefix));
  return buf;
}

std::string inetLine(const InetAddress& a) {
  std::string line = "\tinet " + a.address;
  if (!a.peer.empty()) line += " --> " + a.peer;
  line += " netmask " + hexMask(a.prefix);
  if (!a.broadcast.empty()) line += " broadcast " + a.broadcast;
  return line + "\n";
}

std::string describe(const Interface& i) {
  char head[64];
  std::snprintf(head, sizeof head, ": flags=%x<", i.flags);
  std::string out = i.name + head + flagNames(i.flags) + "> mtu " + std::to_string(i.mtu) + "\n";
  if (!i.options.empty()) out += "\toptions=" + i.options + "\n";
  std::string inet, inet6;
  for (const auto& a : i.inet) inet += inetLine(a);
  for (const auto& a : i.inet6) inet6 += "\tinet6 " + a + "\n";
  // Ethernet-like interfaces list their link-local IPv6 address first.
  if (!i.ether.empty()) out += "\tether " + i.ether + "\n" + inet6 + inet;
  else out += inet + inet6;
  if (!i.nd6.empty()) out += "\tnd6 options=" + i.nd6 + "\n";
  if (!i.media.empty()) out += "\tmedia: " + i.media + "\n";
  if (!i.status.empty()) out += "\tstatus: " + i.status + "\n";
  return out;
}

Outcome failure(const std::string& text) { return {1, "", "ifconfig: " + text + "\n"}; }

void removeAddressRoute(Mac& mac, const Interface& iface, const InetAddress& a) {
  std::erase_if(mac.routes, [&](const Route& r) {
    return r.interface == iface.name && r.host() && r.gateway == a.address;
  });
}

// "inet A[/len] [peer] [netmask M] [alias|-alias|delete]" from args[i].
Outcome changeInet(Mac& mac, Interface& iface, const std::vector<std::string>& args, std::size_t& i, uid_t uid) {
  if (++i >= args.size()) return failure("inet: missing address");
  std::string text = args[i];
  std::optional<int> prefix;
  if (auto cidr = parseCIDR(text)) {
    prefix = cidr->len;
    text = formatIPv4(cidr->addr);
  }
  if (!parseIPv4(text)) return failure(args[i] + ": bad value");
  InetAddress a;
  a.address = text;
  bool alias = false, remove = false;
  while (i + 1 < args.size()) {
    const std::string& next = args[i + 1];
    if (next == "alias") alias = true;
    else if (next == "-alias" || next == "delete") remove = true;
    else if (next == "netmask" && i + 2 < args.size()) {
      auto mask = parseIPv4(args[i + 2]);
      auto len = mask ? maskLength(*mask) : std::nullopt;
      if (!len) return failure(args[i + 2] + ": bad value");
      prefix = len;
      ++i;
    } else if (parseIPv4(next) && a.peer.empty() && (iface.flags & 0x10)) a.peer = next;
    else break;
    ++i;
  }
  const char* ioctlName = remove ? "SIOCDIFADDR" : "SIOCAIFADDR";
  if (uid != 0) return failure(std::string("ioctl (") + ioctlName + "): Operation not permitted");
  bool ptp = iface.flags & 0x10;
  if (ptp && a.peer.empty()) a.peer = a.address;
  if (!ptp) a.peer.clear();
  if (!prefix) prefix = ptp ? 32 : (parseDestination(text) ? parseDestination(text)->len : 24);
  a.prefix = *prefix;
  if (!ptp && a.prefix < 32) {
    auto addr = *parseIPv4(a.address);
    a.broadcast = formatIPv4(addr | ~prefixMask(a.prefix));
  }
  auto same = std::find_if(iface.inet.begin(), iface.inet.end(), [&](const InetAddress& x) { return x.address == a.address; });
  if (remove) {
    if (same == iface.inet.end()) return failure("ioctl (SIOCDIFADDR): Can't assign requested address");
    removeAddressRoute(mac, iface, *same);
    iface.inet.erase(same);
    return {};
  }
  if (same != iface.inet.end()) {
    removeAddressRoute(mac, iface, *same);
    *same = a;
  } else if (!alias && !iface.inet.empty()) {
    removeAddressRoute(mac, iface, iface.inet.front());
    iface.inet.front() = a;
  } else {
    iface.inet.push_back(a);
  }
  addInterfaceRoute(mac, iface, a);
  return {};
}

}  // namespace

Outcome ifconfigTool(Mac& mac, const Call& call) {
  const auto& args = call.args;
  if (args.empty() || (args.size() == 1 && args[0] == "-a")) {
    std::string out;
    for (const auto& i : mac.interfaces) out += describe(i);
    return {0, out, ""};
  }
  if (args.size() == 1 && args[0] == "-l") {
    std::string out;
    for (const auto& i : mac.interfaces) out += (out.empty() ? "" : " ") + i.name;
    return {0, out + "\n", ""};
  }
  Interface* iface = mac.findInterface(args[0]);
  if (!iface) return failure("interface " + args[0] + " does not exist");
  if (args.size() == 1) return {0, describe(*iface), ""};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& op = args[i];
    if (op == "inet") {
      Outcome o = changeInet(mac, *iface, args, i, call.uid);
      if (o.status != 0) return o;
    } else if (op == "mtu") {
      if (call.uid != 0) return failure("ioctl (set mtu): Operation not permitted");
      if (++i >= args.size()) return failure("mtu: missing argument");
      char* end = nullptr;
      long mtu = std::strtol(args[i].c_str(), &end, 10);
      if (end == args[i].c_str() || *end != '\0' || mtu < 72 || mtu > 65535) return failure("ioctl (set mtu): Invalid argument");
      iface->mtu = static_cast<int>(mtu);
    } else if (op == "up" || op == "down") {
      if (call.uid != 0) return failure("ioctl (SIOCSIFFLAGS): Operation not permitted");
      if (op == "up") iface->flags |= 0x1;
      else iface->flags &= ~0x1u;
    } else {
      return failure("error: " + op + ": bad value");
    }
  }
  return {};
}

}  // namespace simmac
