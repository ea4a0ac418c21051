#include <optional>

#include "macos-daemon/engine.h"
#include "macos-daemon/kill_switch.h"
#include "macos-daemon/tunnel.h"
#include "network-config/command.h"
#include "shared/atomic_file.h"
#include "shared/build_config.h"
#include "shared/ip.h"
#include "shared/strings.h"

namespace qv {
namespace {

// True when the route output names exactly tun as its interface (utun1 is
// not utun10).
bool routesThrough(std::string_view out, std::string_view tun) {
  const std::string needle = "interface: " + std::string(tun);
  for (std::size_t pos = out.find(needle); pos != std::string_view::npos; pos = out.find(needle, pos + 1)) {
    std::size_t end = pos + needle.size();
    if (end == out.size() || out[end] == '\n' || out[end] == '\r' || out[end] == ' ' || out[end] == '\t') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string strandedText(std::string_view refusal) {
  // Preflight's words end in what a refused connect does; here nothing is
  // cancelled: the tunnel waits.
  for (std::string_view tail : {std::string_view(", подключение отменено"),
                                std::string_view("; отключите его в своём приложении и повторите подключение")}) {
    if (refusal.ends_with(tail)) refusal.remove_suffix(tail.size());
  }
  return "Сеть сменилась, и туннель не может работать в ней: " + std::string(refusal) +
         ". Туннель ждёт другой сети и перейдёт в неё сам.";
}

Response Tunnel::status() {
  const bool killSwitch = killSwitchOn(env_.paths);
  // IPv6 beyond the link is kept in by a block in force, not by the
  // setting alone (a record that cannot be read stands for the strictest
  // block; one being released for none).
  auto block = loadBlock(env_.paths);
  const bool recorded = !block || *block;  // a record that cannot be read is one all the same
  bool blockInForce = recorded && !(block && *block && (*block)->Released);
  // A block is in force only while pf holds it: another program may have
  // stopped pf or replaced its rules since. Until its reference is known
  // (pfctl -E still running) it is taken at its word.
  std::string lapsed;
  if (blockInForce && block && !(*block)->Token.empty()) {
    const BlockRecord& record = **block;
    if (auto health = checkBlock(env_.run, record); health && !health->holds()) {
      blockInForce = false;
      lapsed = record.Lapsed.empty() ? std::string(kBlockLapsedText) : kBlockNotPutBackText + record.Lapsed;
    }
  }
  Response r = tunnelStatus(blockInForce);
  r.KillSwitch = killSwitch;
  // A block record outlives a helper killed while it was in force: the
  // record is the block, whatever the setting says now.
  if (r.Status != "connected" && recorded && lapsed.empty()) r.Blocked = kBlockedText;
  r.BlockLapsed = std::move(lapsed);
  return r;
}

Response Tunnel::tunnelStatus(bool blockInForce) {
  // Without a readable profile the profile's fields stay empty and are left
  // out of the answer.
  Profile profile;
  (void)env_.loadProfile(profile);

  Response r;
  auto st = load(env_.paths);
  if (!st) {
    if (st.error().isNotExist()) {
      r.OK = true;
      r.Status = "disconnected";
      r.Endpoint = profile.Endpoint;
      r.DNS = profile.DNS;
      r.MTU = profile.MTU;
    } else {
      r.OK = false;
      r.Error = "повреждён журнал состояния";
    }
    return r;
  }

  const std::string& tun = st->Network.Tunnel;
  r.OK = true;
  r.Status = "connecting";
  r.Interface = tun;
  r.Endpoint = profile.Endpoint;
  r.DNS = profile.DNS;
  r.MTU = profile.MTU;
  r.ConnectedSince = formatRFC3339(st->Started);

  auto broken = [&r](std::string text = {}) {
    r.OK = false;
    r.Status = "error";
    r.Error = std::move(text);
    return r;
  };

  // The Mac moved to a network the tunnel cannot take over: the tunnel
  // keeps the traffic in and waits for another network.
  if (!st->Stranded.empty()) {
    r.Status = "reconnecting";
    r.Waiting = strandedText(st->Stranded);
    return r;
  }

  if (!tunName(tun) || !env_.run(kIfconfig, {tun})) return broken();

  auto route = env_.run(kRoute, {"-n", "get", "-inet", kProbeIPv4});
  if (!route || !routesThrough(*route, tun)) return broken("IPv4-маршрут больше не ведёт в VPN");

  auto dns = env_.run(kNetworksetup, {"-getdnsservers", st->Network.DNSService});
  if (!dns || trimSpace(*dns) != st->DNS) return broken("DNS службы больше не соответствует профилю");

  // A failed lookup means there is no IPv6 route at all. With the kill
  // switch's block in force, pf lets no IPv6 packet out beyond the link.
  if (!blockInForce) {
    auto route6 = env_.run(kRoute, {"-n", "get", "-inet6", kProbeIPv6});
    if (route6 && route6->find("interface:") != std::string::npos) return broken("Обнаружен внешний IPv6-маршрут");
  }

  auto dump = env_.run(env_.paths.awg, {"show", tun, "dump"});
  if (!dump) return broken();

  auto peer = parseDump(*dump);
  if (!peer) return r;
  r.LastHandshake = peer->LastHandshake;
  r.RX = peer->RX;
  r.TX = peer->TX;

  // Handshakes are whole seconds, so comparing whole seconds of now gives
  // the same answer as comparing exact ages. A handshake ahead of the clock
  // is younger than any limit.
  const std::int64_t now = env_.now().unixSeconds();
  const std::int64_t hs = peer->LastHandshake;
  const std::int64_t fresh = std::chrono::duration_cast<std::chrono::seconds>(kHandshakeFreshAge).count();
  const bool connected = hs > 0 && (hs > now || now - hs < fresh);
  r.Status = connected ? "connected" : "reconnecting";
  return r;
}

Response Tunnel::diagnose() {
  Response r = status();
  if (r.Status != "connected") {
    r.DiagnosticError = "Внешний IP проверяется только при подтверждённом туннеле";
    return r;
  }
  auto out = env_.run(kCurl, {"-4", "--fail", "--silent", "--show-error", "--max-time", kCurlMaxTimeSeconds,
                              "--interface", r.Interface, kEchoURL});
  if (!out) {
    r.DiagnosticError = "HTTPS-проверка внешнего IP не удалась";
    return r;
  }
  const std::string_view ip = trimSpace(*out);
  if (parseIPv4(ip)) {
    r.ExternalIP = std::string(ip);
  } else {
    r.DiagnosticError = "Источник вернул не IPv4";
  }
  return r;
}

}  // namespace qv
