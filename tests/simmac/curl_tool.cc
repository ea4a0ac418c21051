// /usr/bin/curl [-4] [--fail] [--silent] [--show-error] [--max-time N]
// [--interface IF] URL, asked of an echo service that answers with the
// caller's public IPv4 address. The answer depends on the way out: through
// a tunnel with a live session, the server's public address; through a
// physical interface, the Mac's own. Nothing leaves the machine.

#include "peers.h"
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
  if (iface.empty()) {
    const Route* route = lookup(mac, *parseIPv4(mac.echoIPv4));
    if (!route) return failure(7, "Failed to connect to echo service: No route to host");
    iface = route->interface;
  }
  const Interface* out = mac.findInterface(iface);
  if (!out) return failure(45, "Couldn't bind to '" + iface + "'");
  std::string timeout = "Operation timed out after " + std::to_string(std::atol(maxTime.c_str()) * 1000 + 2) +
                        " milliseconds with 0 bytes received";
  if (!out->isTunnel()) return {0, mac.publicIPv4, ""};
  Engine* e = mac.findEngine(iface);
  if (!e || !e->peer || e->peer->lastHandshake <= 0 || e->peer->frozen || !serverReachable(mac, *e))
    return failure(28, timeout);
  return {0, mac.server.publicIPv4.empty() ? endpointHost(e->peer->endpoint) : mac.server.publicIPv4, ""};
}

}  // namespace simmac
