// Fixed paths, limits and time-outs of the helper. Its one setting, the kill
// switch, has a file of its own; everything else it needs to know is here
// (and the echo service URL in the generated build_config.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace qv {

using namespace std::chrono_literals;

// Installed files.
inline constexpr char kInstallDir[] = "/Library/Application Support/Quorvane";
inline constexpr char kProfilePath[] = "/Library/Application Support/Quorvane/profile.conf";
inline constexpr char kExclusionsPath[] = "/Library/Application Support/Quorvane/exclusions.json";
// The DNS change of a connected tunnel, kept where a reboot does not erase it.
inline constexpr char kDNSRecordPath[] = "/Library/Application Support/Quorvane/dns-restore.json";
inline constexpr char kEnginePath[] = "/Library/Application Support/Quorvane/bin/amneziawg-go";
inline constexpr char kAwgPath[] = "/Library/Application Support/Quorvane/bin/awg";
// The kill switch setting: {"enabled":true} while on, absent while off.
inline constexpr char kKillSwitchPath[] = "/Library/Application Support/Quorvane/killswitch.json";

// Run-time files.
inline constexpr char kRunDir[] = "/var/run";
inline constexpr char kSocketPath[] = "/var/run/quorvane.sock";
inline constexpr char kStatePath[] = "/var/run/quorvane-state.json";
inline constexpr char kStateTmpPath[] = "/var/run/quorvane-state.json.tmp";
inline constexpr char kTunNamePath[] = "/var/run/quorvane-tun-name";
inline constexpr char kEngineSocketDir[] = "/var/run/amneziawg/";
inline constexpr char kAwgConfigPattern[] = "quorvane-awg-*.conf";
// The packet filter block in force and what undoes it; a reboot empties
// /var/run as pf forgets its anchors and enable references.
inline constexpr char kBlockPath[] = "/var/run/quorvane-block.json";
inline constexpr char kPfRulesPattern[] = "quorvane-pf-*.conf";
inline constexpr char kBlockAnchor[] = "com.apple/quorvane";
inline constexpr char kBypassTable[] = "quorvane_bypass";
// The system's own main ruleset, whose anchor point "com.apple/*" reaches
// the block's anchor.
inline constexpr char kPfConf[] = "/etc/pf.conf";

// System tools, always run by absolute path.
inline constexpr char kRoute[] = "/sbin/route";
inline constexpr char kNetstat[] = "/usr/sbin/netstat";
inline constexpr char kNetworksetup[] = "/usr/sbin/networksetup";
inline constexpr char kIfconfig[] = "/sbin/ifconfig";
inline constexpr char kPs[] = "/bin/ps";
inline constexpr char kPing[] = "/sbin/ping";
inline constexpr char kCurl[] = "/usr/bin/curl";
inline constexpr char kSwVers[] = "/usr/bin/sw_vers";
inline constexpr char kPfctl[] = "/sbin/pfctl";

// Limits.
inline constexpr auto kToolTimeout = 8s;
// How long a tool's output is still read after the tool has ended: a child
// it left behind may keep the output open, and what it writes is not the
// tool's.
inline constexpr auto kToolOutputGrace = 100ms;
// Without a descriptor for a tool's end, how often the runner looks.
inline constexpr auto kToolExitCheck = 20ms;
inline constexpr auto kClientConnectTimeout = 2s;
inline constexpr auto kClientDeadline = 36s;
inline constexpr auto kServiceDeadline = 35s;
inline constexpr auto kLiveServiceProbe = 300ms;
// Pause before accepting again after accept() ran out of descriptors.
inline constexpr auto kAcceptRetryPause = 100ms;
// Open control connections at most: the ones beyond are closed at once, so
// that the tool runs of a teardown always find descriptors. The cap is
// lower where the descriptor limit leaves fewer than kReservedDescriptors
// besides.
inline constexpr int kMaxConnections = 64;
inline constexpr int kReservedDescriptors = 24;
// How long a shutdown waits for the connections still reading their request
// to close before it takes the tunnel down.
inline constexpr auto kShutdownReadersWait = 2s;
inline constexpr std::size_t kRequestReadBuffer = 4096;
inline constexpr std::size_t kMaxRequestBytes = 1024;
inline constexpr std::size_t kMaxProfileBytes = 8192;
inline constexpr std::size_t kMaxExclusions = 32;

// Supervisor.
inline constexpr auto kSupervisorPeriod = 5s;
inline constexpr auto kReconcileEvery = 60s;
inline constexpr int kRepairAttempts = 3;
// After the tunnel followed a move: the longest wait for a packet back
// through it before the engine is restarted.
inline constexpr auto kFollowTrafficWait = 20s;
// A change of the Mac's addresses or default route wakes the follow once
// the burst of changes has been quiet this long, and at the latest this
// long after its first change.
inline constexpr auto kFollowSettle = 150ms;
inline constexpr auto kFollowSettleMax = 600ms;
// A tunnel waiting for its server after a move is tried again this often
// while the network stays the same.
inline constexpr auto kWaitingRetryEvery = 60s;
// A network watcher that ended is started again after this pause.
inline constexpr auto kMonitorRestartPause = 1s;

// Connect.
// The engine names its utun within milliseconds: looked for every 10 ms,
// for about 4 s in all.
inline constexpr int kTunNameAttempts = 400;
inline constexpr auto kTunNamePoll = 10ms;
inline constexpr int kHandshakeAttempts = 12;
inline constexpr auto kHandshakePoll = 1s;
inline constexpr auto kHandshakeConfirmMaxAge = 120s;

// Status and diagnosis.
inline constexpr auto kHandshakeFreshAge = 180s;
inline constexpr char kProbeIPv4[] = "1.1.1.1";
inline constexpr char kProbeIPv6[] = "2606:4700:4700::1111";
inline constexpr char kCurlMaxTimeSeconds[] = "6";

// Site exceptions.
inline constexpr auto kResolveDeadline = 6s;
// The system resolver cannot be interrupted; lookups still running after
// their deadline keep a thread each. Past this many, new lookups fail at
// once instead of piling up threads behind a dead resolver.
inline constexpr int kMaxLookupsInFlight = 64;

// The run-time and installed file locations as one value, so that tests can
// point the helper at a temporary folder. System() gives the real ones.
struct Paths {
  std::string runDir = kRunDir;
  std::string socket = kSocketPath;
  std::string state = kStatePath;
  std::string stateTmp = kStateTmpPath;
  std::string tunName = kTunNamePath;
  std::string engineSocketDir = kEngineSocketDir;
  std::string installDir = kInstallDir;
  std::string profile = kProfilePath;
  std::string exclusions = kExclusionsPath;
  std::string dnsRecord = kDNSRecordPath;
  std::string engine = kEnginePath;
  std::string awg = kAwgPath;
  std::string killSwitch = kKillSwitchPath;
  std::string block = kBlockPath;

  static Paths System() { return Paths{}; }
  // Every run-time and installed path under root (for tests); tool paths
  // stay the system's.
  static Paths Under(const std::string& root);
};

}  // namespace qv
