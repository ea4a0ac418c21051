// The engines' peers over time: when a handshake happens, how old it is and
// how the byte counters grow. Everything is computed from the state and a
// time, so a test can ask "what does awg show at time T" without waiting.
#pragma once

#include <cstdint>
#include <string>

#include "mac.h"

namespace simmac {

// Bytes a configured engine sends per millisecond, and receives per
// millisecond while the server answers.
inline constexpr std::uint64_t kTxPerMs = 1;
inline constexpr std::uint64_t kRxPerMs = 2;
// A WireGuard session is renewed with a fresh handshake every two minutes.
inline constexpr std::int64_t kRekeySeconds = 120;

// The host part of an endpoint "host:port" (the whole text without a colon).
std::string endpointHost(const std::string& endpoint);

// True when the engine's packets can reach the server and the server
// answers them: the route to the endpoint host leaves through a non-tunnel
// interface (not into a utun, ours or another VPN's) to a next hop from an
// address the interface still holds, the packet filter passes them (UDP
// from the engine's port to the endpoint's), the network beyond does not
// drop them and the scenario's server answers this endpoint.
bool serverReachable(const Mac& mac, const Engine& engine);

// Advances every engine's peer from its last evaluation to now (ms), taking
// the server's reachability as it is now for the whole stretch: the first
// handshake comes handshake_delay_ms after configuration once the server is
// reachable; later ones renew every kRekeySeconds while it stays reachable.
// A peer with a session that finds the server unreachable records the
// moment (lostAtMs) and renews nothing; the first evaluation that finds it
// reachable again gives a fresh handshake then (the engine retries its
// handshake every few seconds, and the first retry that gets through
// renews the session) and clears the mark. A stale server gives one
// handshake stale_age_s old and no more. Evaluating again at the same time
// only takes in what changed since: callers that change the network
// advance before and after the change, so a loss is dated at the change.
void advancePeers(Mac& mac, std::int64_t now);

// Removes engines whose process is gone (or whose pid now belongs to
// another process), with their interfaces and every route through them.
void pruneDeadEngines(Mac& mac);

}  // namespace simmac
