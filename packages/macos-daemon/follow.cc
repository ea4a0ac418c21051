// The tunnel follows the Mac to the network it moved to: the server's host
// route, the exceptions' bypass routes (through the reconcile the
// supervisor runs next), the DNS of the service now in use and the kill
// switch's rules, while the engine and its /1 routes stay as they are.
#include "macos-daemon/dns_record.h"
#include "macos-daemon/engine.h"
#include "macos-daemon/kill_switch.h"
#include "macos-daemon/tunnel.h"
#include "network-config/interface_address.h"
#include "network-config/network_move.h"
#include "shared/atomic_file.h"

namespace qv {

namespace {

// The bytes the engine of tun has received, when its tool can tell.
std::optional<std::uint64_t> received(const TunnelEnv& env, const std::string& tun) {
  auto dump = env.run(env.paths.awg, {"show", tun, "dump"});
  if (!dump) return std::nullopt;
  auto peer = parseDump(*dump);
  if (!peer) return std::nullopt;
  return peer->RX;
}

}  // namespace

Result<std::string> Tunnel::networkKey() {
  auto def = env_.run(kRoute, {"-n", "get", "-inet", "default"});
  if (!def) return fail(def.error());
  const std::string interface = field(*def, "interface");
  if (interface.empty()) return std::string();
  auto address = InterfaceAddress(interface, env_.run);
  if (!address) return fail(address.error());
  return field(*def, "gateway") + " " + interface + " " + address->value_or("");
}

Result<Follow> Tunnel::followNetwork() {
  const Paths& paths = env_.paths;
  auto say = [this](const std::string& line) {
    if (env_.log) env_.log(line);
  };
  auto st = load(paths);
  if (!st) {
    pendingFollow_.reset();
    if (st.error().isNotExist()) return Follow::stayed;
    return fail(st.error());
  }
  if (!tunName(st->Network.Tunnel)) {
    pendingFollow_.reset();
    return Follow::stayed;
  }
  if (pendingFollow_ && pendingFollow_->tunnel != st->Network.Tunnel) pendingFollow_.reset();

  auto look = LookNetwork(st->Network, env_.run);
  if (!look) return fail(look.error());
  // Stranded on a network the tunnel could not take over: back on the one
  // it rides on, the wait is over.
  if (!st->Stranded.empty() && look->kind == NetworkLook::Kind::same) {
    say("туннель снова в сети, в которой работает");
    st->Stranded.clear();
    if (auto saved = save(paths, *st); !saved) return fail(saved.error());
    return Follow::followed;
  }
  if (look->kind != NetworkLook::Kind::moved) {
    // The last move is judged by what came back through the tunnel since.
    if (!pendingFollow_) return Follow::stayed;
    auto rx = received(env_, st->Network.Tunnel);
    if (rx && *rx > pendingFollow_->rx) {
      pendingFollow_.reset();
      return Follow::stayed;
    }
    const auto waited = std::chrono::nanoseconds(env_.now().unixNanos - pendingFollow_->since.unixNanos);
    if (waited < kFollowTrafficWait) return Follow::stayed;
    pendingFollow_.reset();
    say("после смены сети через туннель ничего не пришло за " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kFollowTrafficWait).count()) +
        " с; движок перезапускается");
    return Follow::stalled;
  }

  Profile profile;
  if (auto loaded = env_.loadProfile(profile); !loaded) return fail(loaded.error());
  const bool killSwitch = killSwitchOn(paths);
  auto check = CheckMove(st->Network, *look, profile.ServerAddress, killSwitch, env_.run);
  if (!check) return fail(check.error());
  if (!check->network) {
    pendingFollow_.reset();
    // Told once a reason: the look goes on as the Mac moves on.
    if (st->Stranded == check->refusal) return Follow::stayed;
    say("сеть сменилась (" + look->PhysicalInterface + "), туннель не может перейти в неё: " + check->refusal);
    st->Stranded = check->refusal;
    if (auto saved = save(paths, *st); !saved) return fail(saved.error());
    return Follow::stayed;
  }
  st->Stranded.clear();
  say("сеть сменилась: " + look->PhysicalInterface + " через " + look->Gateway + ", туннель переходит в неё");

  // Every service whose DNS the tunnel set is in the reboot-proof record
  // before the journal names the change.
  State& cur = *st;
  Persist persist = [&](Snapshot changed) -> Result<void> {
    const Snapshot& was = cur.Network;
    const bool dnsOurs = changed.DNSChanged || !changed.EarlierDNS.empty();
    const bool dnsMoved = changed.DNSService != was.DNSService || changed.DNSBefore != was.DNSBefore ||
                          changed.DNSChanged != was.DNSChanged || changed.EarlierDNS != was.EarlierDNS;
    if (dnsOurs && dnsMoved) {
      auto kept = saveDNSRecord(paths, {changed.DNSService, cur.DNS, changed.DNSBefore, changed.EarlierDNS});
      if (!kept) return kept;
    }
    cur.Network = std::move(changed);
    return save(paths, cur);
  };
  // The block follows the network first: its rules let the engine's
  // packets out on the new interface, and the new local network and DHCP.
  auto blockFollows = [&](const Snapshot& net) -> Result<void> {
    if (!killSwitch) return {};
    return engageBlockFor(net, profile);
  };
  Snapshot work = cur.Network;
  if (auto pinned = Repin(work, *check->network, cur.DNS, persist, env_.run, blockFollows); !pinned) {
    say("туннель не перешёл в новую сеть: " + pinned.error().text());
    return fail(pinned.error());
  }
  // Something to send, so that the engine renews its session at once; a
  // reply is the proof that the tunnel carries traffic on the new network.
  // Without one, the bytes received from here on are.
  const auto rx = received(env_, cur.Network.Tunnel);
  if (env_.run(kPing, {"-c", "1", "-W", "2000", profile.DNS})) {
    pendingFollow_.reset();
  } else {
    pendingFollow_ = PendingFollow{env_.now(), cur.Network.Tunnel, rx.value_or(0)};
  }
  return Follow::followed;
}

}  // namespace qv
