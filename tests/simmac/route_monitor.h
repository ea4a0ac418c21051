// /sbin/route monitor: route(8) reads the routing socket until it is killed
// and prints every message the kernel sends there. The simulated Mac has no
// routing socket, so the monitor reads the stored state every few
// milliseconds and prints one message for each difference between two
// readings, in route(8)'s words and layout (monitor() and print_rtmsg() of
// Apple's route.c): a route added, deleted or changed (RTM_ADD, RTM_DELETE,
// RTM_CHANGE) and an IPv4 address added to or removed from an interface
// (RTM_NEWADDR, RTM_DELADDR). The first reading is the baseline and prints
// nothing; a change undone between two readings is not seen.
//
// Each message is written, and flushed, as one block; route(8) starts each
// with a line end, so the output begins with an empty line:
//
//   <empty line>
//   got message of size 124 on Fri Dec 18 13:30:01 2026
//   RTM_ADD: Add Route: len 124, pid: 0, seq 0, errno 0, flags:<UP,GATEWAY,HOST,DONE,STATIC>
//   locks:  inits: <one blank>
//   sockaddrs: <DST,GATEWAY>
//    203.0.113.10 192.168.1.1
//   <empty line>
//   got message of size 80 on Fri Dec 18 13:30:01 2026
//   RTM_DELADDR: address being removed from iface: len 80, metric 0, flags:<UP>
//   sockaddrs: <NETMASK,IFP,IFA,BRD>
//    255.255.255.0 en0:a4.83.e7.1c.2d.3e 192.168.1.23 192.168.1.255
//
// Routes carry DST, GATEWAY and, for a network, NETMASK; a scoped route
// ('I') adds "ifscope N, " (its interface's index) and one with 'i'
// "ifref, " before "flags:". An address carries its mask, its interface's
// link address, itself and its broadcast address or peer; RTM_NEWADDR's
// flags are empty ("flags:" ends the line), RTM_DELADDR's "<UP>".
// Addresses print as routename() prints them: "default" for 0.0.0.0 (so
// 0.0.0.0/1 is "default" with the mask 128.0.0.0) and for the empty mask of
// a default route; link addresses as link_ntoa() does (a link#N gateway is
// an empty word, an interface its name, a MAC address hex bytes without
// leading zeros joined by dots). Lengths are those xnu's rt_msg1() gives.
// pid and seq are 0, as in the kernel's own messages (the simulated Mac does
// not know which process made a change), and the flags are route get's
// words, DONE included.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "mac.h"

namespace simmac {

// True when args (after the program name) ask route for monitor: options
// such as -n, then the command word "monitor".
bool isRouteMonitor(const std::vector<std::string>& args);

// ctime()'s text for t, line end included: "Fri Dec 18 13:30:01 2026\n".
std::string ctimeText(std::time_t t);

// The messages the kernel sends when the Mac goes from before to after,
// each as route monitor prints it, when being ctimeText()'s text. In the
// kernel's order for a change of network: routes deleted, addresses
// removed, addresses added, routes changed, routes added. A route is the
// same one when its destination, host or network, and scoping (and for a
// scoped route its interface) agree; one whose gateway, interface or flags
// differ is changed. An address is its interface's, with its prefix and
// peer or broadcast address.
std::vector<std::string> routeMessages(const Mac& before, const Mac& after, const std::string& when);

// Runs route monitor until it is killed. Takes a planned fault for route
// as any run does, logs one call (note "monitor", status null) and never
// writes the state or counts as a change for crash mode. SIGTERM, SIGINT
// and SIGPIPE end it whatever dispositions it inherited; it also ends, by
// SIGPIPE, once the reader of its standard output has gone (a real one
// ends at its next message, and a real Mac sends them all the time).
// Returns only for a fault or a state it cannot read (70).
int runRouteMonitor(const std::vector<std::string>& args);

}  // namespace simmac
