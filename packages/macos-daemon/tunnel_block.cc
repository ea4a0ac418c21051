// The tunnel's side of the kill switch: the block made from the journal's
// network and the profile, the setting and the block's end.
#include <charconv>

#include "macos-daemon/kill_switch.h"
#include "macos-daemon/tunnel.h"
#include "shared/ip.h"

namespace qv {

Result<void> Tunnel::engageBlockFor(const Snapshot& net, const Profile& profile) {
  BlockRules rules;
  rules.Physical = net.PhysicalInterface;
  auto lan = localNetwork(env_.run, net.PhysicalInterface);
  if (!lan) return fail(Error::wrap("Kill Switch: не прочитана локальная сеть: ", lan.error()));
  rules.LocalNetwork = *lan;
  // A mask of 0 (or nearly) would make the local network rule let out
  // everything: such a network is no local one, and gets no rule.
  if (const auto slash = lan->rfind('/'); slash != std::string::npos) {
    int prefix = 32;
    std::from_chars(lan->data() + slash + 1, lan->data() + lan->size(), prefix);
    if (prefix < kShortestLocalPrefix) {
      rules.LocalNetwork.clear();
      if (env_.log) {
        env_.log("Kill Switch: сеть " + *lan + " на " + net.PhysicalInterface +
                 " шире локальной; правило для локальной сети не добавлено");
      }
    }
  }
  rules.Endpoint = net.Endpoint;
  if (auto hp = splitHostPort(profile.Endpoint)) rules.Port = hp->port;
  rules.DNS = profile.DNS;
  rules.Tunnel = net.Tunnel;
  // Exceptions already routed around the tunnel stay reachable when the
  // block comes in while connected: the addresses the reconcile keeps in
  // the table (a block in force keeps its own).
  for (const std::string& ip : net.BypassRoutes.value_or(std::vector<std::string>{})) {
    if (parseIPv4(ip)) rules.Bypass.push_back(ip);
  }
  return engageBlock(env_.paths, env_.run, std::move(rules));
}

Result<void> Tunnel::setKillSwitch(bool on) {
  const Paths& paths = env_.paths;
  if (!on) {
    if (auto released = releaseBlock(); !released) return released;
    return saveKillSwitch(paths, false);
  }
  const bool wasOn = killSwitchOn(paths);
  if (auto saved = saveKillSwitch(paths, true); !saved) return saved;
  auto engaged = [&]() -> Result<void> {
    auto st = load(paths);
    if (!st) {
      if (st.error().isNotExist()) return {};  // the next connect engages it
      return fail(st.error());
    }
    Profile profile;
    if (auto loaded = env_.loadProfile(profile); !loaded) return loaded;
    return engageBlockFor(st->Network, profile);
  }();
  if (!engaged && !wasOn) {
    // Turned on without its block, the switch would say on while traffic
    // leaves outside the tunnel: it goes back to off (and whatever of the
    // block came in goes with it), and the user is told and can try again.
    // A switch that was on already keeps its block.
    (void)releaseBlock();
    (void)saveKillSwitch(paths, false);
  }
  return engaged;
}

Result<void> Tunnel::releaseBlock() { return qv::releaseBlock(env_.paths, env_.run); }

Result<bool> Tunnel::keepBlock() {
  // A cause already told is not told again every cycle.
  std::string told;
  if (auto before = loadBlock(env_.paths); before && *before) told = (*before)->Lapsed;
  auto kept = qv::keepBlock(env_.paths, env_.run);
  if (env_.log) {
    if (!kept && kept.error().text() != told) env_.log("Kill Switch: блокировка не восстановлена: " + kept.error().text());
    if (kept && *kept) {
      env_.log("Kill Switch: блокировка больше не действовала (pf остановлен, ссылка или правила сброшены) и восстановлена");
    }
  }
  return kept;
}

}  // namespace qv
