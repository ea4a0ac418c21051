#include "route_monitor.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "driver.h"
#include "faults.h"
#include "peers.h"
#include "routing.h"
#include "store.h"

namespace simmac {

namespace {

// Sizes from xnu: struct rt_msghdr (bsd/net/route.h), struct ifa_msghdr
// (bsd/net/if.h), struct sockaddr_in, and the smallest link address
// if_attach() makes (a struct sockaddr_dl).
constexpr int kRouteHeader = 92;
constexpr int kAddressHeader = 20;
constexpr int kInetLength = 16;
constexpr int kLinkLength = 20;
constexpr long kPollMs = 25;

// One socket address of a message: its RTA_ name, how route(8) prints it
// and its sa_len.
struct Sockaddr {
  const char* name;
  std::string text;
  int length;
};

// xnu's ROUNDUP32: each address but the last is padded to 4 bytes, and an
// empty one takes 4.
int roundUp(int n) { return n > 0 ? 1 + ((n - 1) | 3) : 4; }

// rt_msg1(): the header, then the addresses, the last one unpadded.
int messageLength(int header, const std::vector<Sockaddr>& addrs) {
  int length = header;
  for (std::size_t i = 0; i < addrs.size(); ++i) length += i + 1 < addrs.size() ? roundUp(addrs[i].length) : addrs[i].length;
  return length;
}

// routename() of an IPv4 address: "default" for 0.0.0.0.
Sockaddr inetAddress(const char* name, std::uint32_t addr) {
  return {name, addr == 0 ? "default" : formatIPv4(addr), kInetLength};
}

// A mask as the kernel sends it, trailing zero bytes trimmed (sa_trim());
// routename() calls one shorter than 4 bytes, the empty mask, "default".
Sockaddr netmask(int prefix) {
  const std::uint32_t mask = prefixMask(prefix);
  int significant = 0;
  for (int i = 0; i < 4; ++i)
    if ((mask >> (24 - 8 * i)) & 0xff) significant = i + 1;
  if (significant == 0) return {"NETMASK", "default", 0};
  return {"NETMASK", formatIPv4(mask), 4 + significant};
}

// link_ntoa(): the name, a colon when an address follows, then the
// address's bytes in hex without leading zeros, joined by dots.
Sockaddr linkAddress(const char* name, const std::string& ifname, const std::string& mac) {
  std::string text = ifname;
  int bytes = 0;
  if (!mac.empty()) {
    if (!text.empty()) text += ':';
    std::istringstream in(mac);
    std::string part;
    while (std::getline(in, part, ':')) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%lx", std::strtoul(part.c_str(), nullptr, 16));
      text += (bytes++ ? "." : "") + std::string(hex);
    }
  }
  const int length = 8 + static_cast<int>(ifname.size()) + bytes;
  return {name, text, roundUp(std::max(length, kLinkLength))};
}

// A route's gateway as the kernel keeps it: an IPv4 address, the empty
// link address of an interface route (netstat's link#N), a MAC address, or
// the link address of the interface named (route add -interface).
Sockaddr gatewayAddress(const Route& r) {
  if (auto addr = parseIPv4(r.gateway)) return inetAddress("GATEWAY", *addr);
  if (r.gateway.starts_with("link#")) return {"GATEWAY", "", kLinkLength};
  if (r.gateway.find(':') != std::string::npos) return linkAddress("GATEWAY", "", r.gateway);
  return linkAddress("GATEWAY", r.gateway, "");
}

int indexOf(const Mac& mac, const std::string& iface) {
  const Interface* i = mac.findInterface(iface);
  return i ? i->index : 0;
}

std::string names(const std::vector<Sockaddr>& addrs) {
  std::string out;
  for (const auto& a : addrs) out += std::string(out.empty() ? "<" : ",") + a.name;
  return out + ">";
}

// pmsg_addrs(): the names of the addresses present, then each one.
std::string addressLines(const std::vector<Sockaddr>& addrs) {
  std::string out = "\nsockaddrs: " + names(addrs) + "\n";
  for (const auto& a : addrs) out += " " + a.text;
  return out + "\n";
}

std::string block(const std::string& when, int length, const std::string& message) {
  return "\ngot message of size " + std::to_string(length) + " on " + when + message;
}

std::string routeMessage(const char* kind, const Mac& mac, const Route& r, const std::string& when) {
  std::vector<Sockaddr> addrs{inetAddress("DST", r.dest.addr), gatewayAddress(r)};
  if (!r.host()) addrs.push_back(netmask(r.dest.len));
  const int length = messageLength(kRouteHeader, addrs);
  std::string text = std::string(kind) + ": len " + std::to_string(length) + ", pid: 0, seq 0, errno 0, ";
  if (r.hasFlag('I')) text += "ifscope " + std::to_string(indexOf(mac, r.interface)) + ", ";
  if (r.hasFlag('i')) text += "ifref, ";
  text += "flags:<" + flagWords(r.flags) + ">";
  text += "\nlocks:  inits: " + addressLines(addrs);
  return block(when, length, text);
}

// rt_newaddrmsg(): the flags are the address's, which carry IFA_ROUTE
// (printed UP) from the moment its interface route is made (in_ifinit(),
// right after the message of its coming) until it is taken down
// (in_ifscrub(), right after the message of its going).
std::string addressMessage(const char* kind, bool removed, const Interface& iface, const InetAddress& a,
                           const std::string& when) {
  std::vector<Sockaddr> addrs{netmask(a.prefix), linkAddress("IFP", iface.name, iface.ether),
                              inetAddress("IFA", *parseIPv4(a.address))};
  const std::string& other = a.peer.empty() ? a.broadcast : a.peer;
  if (auto brd = parseIPv4(other)) addrs.push_back(inetAddress("BRD", *brd));
  const int length = messageLength(kAddressHeader, addrs);
  std::string text = std::string(kind) + ": len " + std::to_string(length) + ", metric 0, flags:" + (removed ? "<UP>" : "");
  return block(when, length, text + addressLines(addrs));
}

bool sameSlot(const Route& a, const Route& b) {
  return a.dest == b.dest && a.host() == b.host() && a.hasFlag('I') == b.hasFlag('I') &&
         (!a.hasFlag('I') || a.interface == b.interface);
}

bool sameRoute(const Route& a, const Route& b) {
  return sameSlot(a, b) && a.gateway == b.gateway && a.interface == b.interface && a.flags == b.flags;
}

struct Address {
  const Interface* iface;
  const InetAddress* inet;
  bool operator==(const Address& o) const {
    return iface->name == o.iface->name && inet->address == o.inet->address && inet->prefix == o.inet->prefix &&
           inet->peer == o.inet->peer && inet->broadcast == o.inet->broadcast;
  }
};

std::vector<Address> addressesOf(const Mac& mac) {
  std::vector<Address> out;
  for (const auto& i : mac.interfaces)
    for (const auto& a : i.inet)
      if (parseIPv4(a.address)) out.push_back({&i, &a});
  return out;
}

// Marks the entries of a and b that have an equal partner on the other side.
template <class T, class Same>
void matchUp(const std::vector<T>& a, const std::vector<T>& b, std::vector<bool>& usedA, std::vector<bool>& usedB,
          Same same, std::vector<std::pair<std::size_t, std::size_t>>* pairs = nullptr) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (usedA[i]) continue;
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (usedB[j] || !same(a[i], b[j])) continue;
      usedA[i] = usedB[j] = true;
      if (pairs) pairs->emplace_back(i, j);
      break;
    }
  }
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// False when fd no longer takes what is written (its reader has gone).
bool writeBlock(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// A pipe or socket whose reader has gone reports POLLERR or POLLHUP.
bool readerGone(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
}

}  // namespace

bool isRouteMonitor(const std::vector<std::string>& args) {
  std::size_t i = 0;
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i)
    if (args[i].find_first_not_of("dnqtv", 1) != std::string::npos) return false;
  return i < args.size() && args[i] == "monitor";
}

std::string ctimeText(std::time_t t) {
  char buf[32];
  if (!::ctime_r(&t, buf)) return "\n";
  return buf;
}

std::vector<std::string> routeMessages(const Mac& before, const Mac& after, const std::string& when) {
  std::vector<std::string> out;
  std::vector<bool> oldRoute(before.routes.size()), newRoute(after.routes.size());
  std::vector<std::pair<std::size_t, std::size_t>> changed;
  matchUp(before.routes, after.routes, oldRoute, newRoute, sameRoute);
  matchUp(before.routes, after.routes, oldRoute, newRoute, sameSlot, &changed);
  const auto oldAddresses = addressesOf(before), newAddresses = addressesOf(after);
  std::vector<bool> oldAddress(oldAddresses.size()), newAddress(newAddresses.size());
  matchUp(oldAddresses, newAddresses, oldAddress, newAddress, std::equal_to<Address>());

  for (std::size_t i = 0; i < before.routes.size(); ++i)
    if (!oldRoute[i]) out.push_back(routeMessage("RTM_DELETE: Delete Route", before, before.routes[i], when));
  for (std::size_t i = 0; i < oldAddresses.size(); ++i)
    if (!oldAddress[i])
      out.push_back(addressMessage("RTM_DELADDR: address being removed from iface", true, *oldAddresses[i].iface,
                                   *oldAddresses[i].inet, when));
  for (std::size_t i = 0; i < newAddresses.size(); ++i)
    if (!newAddress[i])
      out.push_back(addressMessage("RTM_NEWADDR: address being added to iface", false, *newAddresses[i].iface,
                                   *newAddresses[i].inet, when));
  for (const auto& [i, j] : changed)
    out.push_back(routeMessage("RTM_CHANGE: Change Metrics or flags", after, after.routes[j], when));
  for (std::size_t j = 0; j < after.routes.size(); ++j)
    if (!newRoute[j]) out.push_back(routeMessage("RTM_ADD: Add Route", after, after.routes[j], when));
  return out;
}

int runRouteMonitor(const std::vector<std::string>& args) {
  // Whatever the caller left ignored or blocked, these end it, as they end
  // a route(8) started with default dispositions.
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    ::signal(sig, SIG_DFL);
    sigaddset(&ending, sig);
  }
  ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);

  const std::string dir = stateDir();
  const std::string path = dir + "/state.json";
  CallRecord record{"route", args, ::geteuid(), ::getpid(), std::nullopt, "monitor"};
  std::optional<Fault> fault;
  std::string text;
  Mac read;
  auto baseline = [&](bool allowFault) {
    StateLock lock(dir);
    read = readState(dir);
    text = readText(path).value_or("");
    fault = allowFault ? takeFault(read, "route", args) : std::nullopt;
    if (fault && ::geteuid() == 0) {
      writeState(dir, read);
      text = readText(path).value_or("");
    }
  };
  try {
    baseline(true);
    if (fault && fault->hang) {
      record.note = "hang";
      appendCall(dir, record);
      sleepMs(fault->hangSeconds > 0 ? fault->hangSeconds * 1000 : -1);
      if (fault->passThrough) {
        record.note = "monitor";
        baseline(false);
      }
    }
  } catch (const std::exception& e) {
    writeAll(2, "simmac: " + std::string(e.what()) + "\n");
    return 70;
  }
  if (fault) {
    writeAll(2, fault->err);
    writeAll(1, fault->out);
    record.note = "fault";
    record.status = fault->status;
    appendCall(dir, record);
    return fault->status;
  }
  appendCall(dir, record);

  // What was last shown: engines whose process is gone have lost their
  // utun, as the next tool run will find.
  Mac shown = read;
  pruneDeadEngines(shown);
  for (;;) {
    sleepMs(kPollMs);
    if (readerGone(1)) ::raise(SIGPIPE);
    bool changed = false;
    if (auto now = readText(path); now && *now != text) {
      try {
        read = macFromJson(nlohmann::json::parse(*now));
        text = *now;
        changed = true;
      } catch (const std::exception&) {
        continue;  // not written by a tool; the next reading decides
      }
    }
    if (!changed && read.engines.empty()) continue;
    Mac view = read;
    pruneDeadEngines(view);
    for (const auto& message : routeMessages(shown, view, ctimeText(std::time(nullptr))))
      if (!writeBlock(1, message)) return 1;
    shown = std::move(view);
  }
}

}  // namespace simmac
