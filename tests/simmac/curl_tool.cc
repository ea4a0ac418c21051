// /usr/bin/curl [-4] [--fail] [--silent] [--show-error] [--max-time N]
// [--interface IF] URL, asked of an echo service that answers with the
// caller's public IPv4 address. The answer depends on the way out: through
// a tunnel with a live session, the server's public address; through a
// physical interface, the Mac's own. Nothing leaves the machine.
//
// The connection is TCP to the URL's host when it is an IPv4 address (the
// echo service's address otherwise) and the URL's port (443 for https, 80
// for http). When the packet filter drops it, the connection never
// completes and curl ends at --max-time: "(28) Connection timed out after N
// milliseconds" (curl's words for a timeout while connecting); a block
// return answers with a reset: "(7) Failed to connect to HOST port P after
// 0 ms: Couldn't connect to server", and so does a route whose gateway is
// off its interface's networks or whose source address its interface no
// longer holds (the kernel fails the connect at once). A connection the
// network beyond the interface drops times out as one the filter drops.

#include "peers.h"
#include "probe.h"
#include "routing.h"
#include "tools.h"

namespace simmac {

Outcome curlTool(Mac& mac, const Call& call) {
  const auto& args = call.args;
  bool silent = false, showError = false;
  std::string iface, url, maxTime = "0";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "-4" || a == "--ipv4" || a == "--fail" || a == "-f") continue;
    if (a == "--silent" || a == "-s") silent = true;
    else if (a == "--show-error" || a == "-S") showError = true;
    else if ((a == "--max-time" || a == "-m") && hasValue) maxTime = args[++i];
    else if (a == "--interface" && hasValue) iface = args[++i];
    else if (!a.empty() && a[0] == '-')
      return {2, "", "curl: option " + a + ": is unknown\ncurl: try 'curl --help' or 'curl --manual' for more information\n"};
    else url = a;
  }
  auto failure = [&](int code, const std::string& text) {
    return Outcome{code, "", (!silent || showError) ? "curl: (" + std::to_string(code) + ") " + text + "\n" : ""};
  };
  if (url.empty()) return failure(2, "no URL specified");
  // scheme://host[:port][/path]
  std::string rest = url, scheme = "http";
  if (auto sep = rest.find("://"); sep != std::string::npos) {
    scheme = rest.substr(0, sep);
    rest = rest.substr(sep + 3);
  }
  std::string hostPort = rest.substr(0, rest.find('/'));
  std::string host = hostPort.substr(0, hostPort.find(':'));
  int port = scheme == "https" ? 443 : 80;
  if (auto colon = hostPort.find(':'); colon != std::string::npos) port = std::atoi(hostPort.c_str() + colon + 1);
  std::string dest = parseIPv4(host) ? host : mac.echoIPv4;
  if (iface.empty()) {
    const Route* route = lookup(mac, *parseIPv4(dest));
    if (!route) return failure(7, "Failed to connect to echo service: No route to host");
    if (!gatewayOnLink(mac, *route) || !sourceHeld(mac, *route))
      return failure(7, "Failed to connect to " + host + " port " + std::to_string(port) + " after 0 ms: Couldn't connect to server");
    iface = route->interface;
  }
  const Interface* out = mac.findInterface(iface);
  if (!out) return failure(45, "Couldn't bind to '" + iface + "'");
  std::string elapsed = std::to_string(std::atol(maxTime.c_str()) * 1000 + 2);
  std::string timeout = "Operation timed out after " + elapsed + " milliseconds with 0 bytes received";
  ProbeResult filtered = probe(mac, {dest, "tcp", port, 0, iface});
  if (filtered.verdict.returned)
    return failure(7, "Failed to connect to " + host + " port " + std::to_string(port) + " after 0 ms: Couldn't connect to server");
  if (!filtered.verdict.pass || filtered.droppedByNetwork)
    return failure(28, "Connection timed out after " + elapsed + " milliseconds");
  if (!out->isTunnel()) return {0, mac.publicIPv4, ""};
  Engine* e = mac.findEngine(iface);
  if (!e || !e->peer || e->peer->lastHandshake <= 0 || e->peer->frozen || !serverReachable(mac, *e))
    return failure(28, timeout);
  return {0, mac.server.publicIPv4.empty() ? endpointHost(e->peer->endpoint) : mac.server.publicIPv4, ""};
}

}  // namespace simmac
