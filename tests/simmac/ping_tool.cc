// /sbin/ping -c N [-W ms] HOST: answers when the route to HOST leads
// somewhere that answers: into a tunnel whose engine has a live session
// with its server, or out through any other interface, and the packet
// filter lets the echo requests out. It never waits.
//
// Requests the filter drops get no reply: ping(8) says "Request timeout for
// icmp_seq N" for each but the last, whose wait ends the run. (xnu may
// instead fail the send at once; only a Mac can tell.) A route whose gateway
// is off its interface's networks fails each send at once, as no route does,
// and so does a route whose source address its interface no longer holds
// ("Can't assign requested address", EADDRNOTAVAIL). Requests the network
// beyond the interface drops time out like those the filter drops.

#include "peers.h"
#include "probe.h"
#include "routing.h"
#include "tools.h"

namespace simmac {

namespace {

// Whether a packet sent along route comes back.
bool answered(Mac& mac, const Route& route) {
  if (Engine* e = mac.findEngine(route.interface))
    return e->peer && e->peer->lastHandshake > 0 && !e->peer->frozen && serverReachable(mac, *e);
  return true;
}

}  // namespace

Outcome pingTool(Mac& mac, const Call& call) {
  const auto& args = call.args;
  long count = -1;
  std::string host;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "-c" || a == "-W" || a == "-t" || a == "-i") && i + 1 < args.size()) {
      if (a == "-c") count = std::atol(args[i + 1].c_str());
      ++i;
    } else if (a == "-q" || a == "-n") {
      continue;
    } else if (!a.empty() && a[0] == '-') {
      return {64, "", "ping: invalid option -- " + a.substr(1) + "\nusage: ping [-c count] [-W waittime] host\n"};
    } else {
      host = a;
    }
  }
  if (host.empty() || count == 0) return {64, "", "usage: ping [-c count] [-W waittime] host\n"};
  if (count < 0) count = 1;  // a real ping without -c runs until stopped
  auto addr = parseIPv4(host);
  if (!addr) return {68, "", "ping: cannot resolve " + host + ": Unknown host\n"};
  std::string out = "PING " + host + " (" + host + "): 56 data bytes\n";
  std::string err;
  const Route* route = lookup(mac, *addr);
  long received = 0;
  const ProbeResult echo = probe(mac, {host, "icmp", 0, 0, ""});
  if (!route || !gatewayOnLink(mac, *route)) {
    for (long i = 0; i < count; ++i) err += "ping: sendto: No route to host\n";
  } else if (!sourceHeld(mac, *route)) {
    for (long i = 0; i < count; ++i) err += "ping: sendto: Can't assign requested address\n";
  } else if (!echo.verdict.pass || echo.droppedByNetwork) {
    for (long i = 0; i + 1 < count; ++i) out += "Request timeout for icmp_seq " + std::to_string(i) + "\n";
  } else if (answered(mac, *route)) {
    for (long i = 0; i < count; ++i)
      out += "64 bytes from " + host + ": icmp_seq=" + std::to_string(i) + " ttl=64 time=12.345 ms\n";
    received = count;
  }
  out += "\n--- " + host + " ping statistics ---\n";
  out += std::to_string(count) + " packets transmitted, " + std::to_string(received) + " packets received, " +
         (received == count ? "0.0" : received == 0 ? "100.0" : "50.0") + "% packet loss\n";
  if (received > 0) out += "round-trip min/avg/max/stddev = 12.345/12.345/12.345/0.000 ms\n";
  return {received > 0 ? 0 : 2, out, err};
}

}  // namespace simmac
