// The stand-in AmneziaWG engine, "amneziawg-go -f utun".
//
// It stays in the foreground. It creates the next free utunN (the lowest
// number no interface uses), registers itself in the state with its pid and
// process start time, opens a real Unix socket at
// $SIMMAC_ENGINE_SOCKET_DIR/utunN.sock (default /var/run/amneziawg) and
// writes "utunN\n" to the file named by WG_TUN_NAME_FILE. On SIGTERM or
// SIGINT it removes its interface with every route through it, removes its
// socket and exits 0. SIGKILL cannot be caught: the next state load finds
// the process gone and removes the interface and routes then.
//
// The scenario's "engine" part can keep it from naming its interface, delay
// the naming, or change what follows the name.
#pragma once

#include <string>
#include <vector>

namespace simmac {

// Runs the engine with its arguments; returns the exit status.
int runEngine(const std::vector<std::string>& args);

// Where engines put their control sockets.
std::string engineSocketDir();

}  // namespace simmac
