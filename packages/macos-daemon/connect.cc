#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "macos-daemon/dns_record.h"
#include "macos-daemon/kill_switch.h"
#include "macos-daemon/tunnel.h"
#include "network-config/command.h"
#include "network-config/interface_address.h"
#include "network-config/snapshot.h"
#include "shared/atomic_file.h"
#include "shared/ip.h"
#include "shared/platform.h"
#include "shared/strings.h"

namespace qv {

Result<std::int64_t> startEngineProcess(const Paths& paths) {
  const std::string tunFile = "WG_TUN_NAME_FILE=" + paths.tunName;
  const std::string logLevel = "LOG_LEVEL=error";
  std::vector<std::string> env;
  for (auto& entry : platform::environment()) {
    if (entry.starts_with("WG_TUN_NAME_FILE=") || entry.starts_with("LOG_LEVEL=")) continue;
    env.push_back(std::move(entry));
  }
  env.push_back(tunFile);
  env.push_back(logLevel);

  platform::SpawnOptions opts;
  opts.env = &env;
  auto pid = platform::spawn(paths.engine, {"-f", "utun"}, opts);
  if (!pid) return fail(pid.error());
  std::thread([p = *pid] {
    int status = 0;
    while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<std::int64_t>(*pid);
}

namespace {

// The tunnel name the engine wrote, trimmed; nothing while the file is
// missing or still empty.
std::optional<std::string> readTunName(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::string name(trimSpace(text.str()));
  if (name.empty()) return std::nullopt;
  return name;
}

// Runs on every way out of connect once the engine has started: an engine
// that no journal names is killed.
class ExitCheck {
 public:
  ExitCheck(const TunnelEnv& env, std::int64_t pid) : env_(env), pid_(pid) {}
  ~ExitCheck() {
    if (!killed_ && !pathExists(env_.paths.state)) (void)env_.signal(pid_, SIGKILL);
  }
  // Kills the engine now; the check on the way out then has nothing to do
  // (and never signals a process id the reaped engine may have handed on).
  void kill() {
    (void)env_.signal(pid_, SIGKILL);
    killed_ = true;
  }
  ExitCheck(const ExitCheck&) = delete;
  ExitCheck& operator=(const ExitCheck&) = delete;

 private:
  const TunnelEnv& env_;
  std::int64_t pid_;
  bool killed_ = false;
};

}  // namespace

Result<void> Tunnel::connect() {
  const Paths& paths = env_.paths;
  if (pathExists(paths.state)) return fail("подключение уже запущено");

  Profile profile;
  if (auto loaded = env_.loadProfile(profile); !loaded) return loaded;

  // preflight refuses an empty host.
  std::string host;
  if (auto hp = splitHostPort(profile.Endpoint)) host = hp->host;
  const bool killSwitch = killSwitchOn(paths);
  auto snapshot = preflight(host, profile.ServerAddress, env_.run, killSwitch);
  if (!snapshot) return fail(snapshot.error());
  // A service that still points at the tunnel's own server has lost the
  // user's servers (a record torn by a power loss, say): that server is
  // reachable only through the tunnel, so going back to it would leave the
  // Mac without DNS. Such a service goes back to automatic DNS instead.
  if (snapshot->DNSBefore && *snapshot->DNSBefore == std::vector<std::string>{profile.DNS}) {
    snapshot->DNSBefore.reset();
  }
  // The address the pins will leave from: another one later is a move,
  // whatever the router's address. Not known (a failed reading) is no
  // reason to refuse: a move is then told by the router alone.
  if (auto address = InterfaceAddress(snapshot->PhysicalInterface, env_.run); address && *address) {
    snapshot->PhysicalAddress = **address;
  }

  // Nothing leaves outside the tunnel from here on, the engine's own
  // packets to the server excepted; the block stays whatever comes next.
  if (killSwitch) {
    if (auto blocked = engageBlockFor(*snapshot, profile); !blocked) return blocked;
  }

  ::unlink(paths.tunName.c_str());
  auto pid = env_.startEngine(paths);
  if (!pid) return fail(pid.error());
  ExitCheck exitCheck(env_, *pid);

  State st;
  st.Network = std::move(*snapshot);
  st.PID = *pid;
  st.DNS = profile.DNS;
  st.Started = env_.now();

  // The engine names its interface within about four seconds.
  std::string tun;
  for (int attempt = 0; attempt < kTunNameAttempts; ++attempt) {
    if (auto name = readTunName(paths.tunName)) {
      tun = std::move(*name);
      break;
    }
    env_.sleep(kTunNamePoll);
  }
  if (!tunName(tun)) {
    exitCheck.kill();
    return fail("движок не создал utun");
  }

  st.Network.Tunnel = tun;
  if (auto saved = save(paths, st); !saved) {
    exitCheck.kill();
    return saved;
  }
  // From here on the journal exists and a failure is rolled back from st,
  // which connect keeps equal to it, or ahead of it where writing it failed.

  auto rollback = [&](Error cause) -> Result<void> {
    auto undone = undo(st);
    if (undone) return fail(std::move(cause));
    return fail(Error::wrap("", std::move(cause), "; откат: " + undone.error().text()));
  };

  // The tunnel's interface and its DNS server are let through.
  if (killSwitch) {
    if (auto blocked = engageBlockFor(st.Network, profile); !blocked) return rollback(blocked.error());
  }

  // The configuration holds the private key: a fresh 0600 file, removed
  // right after awg has read it, whatever the outcome.
  std::string configPath = paths.runDir + "/quorvane-awg-XXXXXX.conf";
  int fd = ::mkostemps(configPath.data(), 5, O_CLOEXEC);
  if (fd < 0) return rollback(Error::sys("create " + configPath, errno));
  if (::fchmod(fd, 0600) != 0) {
    Error err = Error::sys("chmod " + configPath, errno);
    ::close(fd);
    ::unlink(configPath.c_str());
    return rollback(std::move(err));
  }
  const std::string config = profile.AWGConfig();
  std::size_t written = 0;
  while (written < config.size()) {
    ssize_t n = ::write(fd, config.data() + written, config.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error err = Error::sys("write " + configPath, n < 0 ? errno : EIO);
      ::close(fd);
      ::unlink(configPath.c_str());
      return rollback(std::move(err));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    Error err = Error::sys("close " + configPath, errno);
    ::unlink(configPath.c_str());
    return rollback(std::move(err));
  }
  auto setconf = env_.run(paths.awg, {"setconf", tun, configPath});
  ::unlink(configPath.c_str());
  // awg's own words may quote the configuration: they go nowhere.
  if (!setconf) return rollback(Error("AWG отклонил профиль; подробности без секретов отсутствуют"));

  // The DNS change is also recorded beside the installed files before the
  // journal names it: the journal does not survive a reboot, the servers
  // set on the service do.
  Persist persist = [&](Snapshot changed) -> Result<void> {
    if (changed.DNSChanged && !st.Network.DNSChanged) {
      auto kept = saveDNSRecord(paths, {changed.DNSService, profile.DNS, changed.DNSBefore});
      if (!kept) return kept;
    }
    st.Network = std::move(changed);
    return save(paths, st);
  };
  Snapshot work = st.Network;
  if (auto applied = work.Apply(profile.Address, profile.DNS, profile.MTU, persist, env_.run); !applied) {
    // Apply's own record is the one that is right even when a write failed:
    // a refused route's flag is taken back there although the journal may
    // still claim it (and the route is somebody else's).
    st.Network = work;
    return rollback(applied.error());
  }

  (void)env_.run(kPing, {"-c", "1", "-W", "2000", profile.DNS});

  for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
    const Response now = status();
    const std::int64_t age = env_.now().unixSeconds() - now.LastHandshake;
    if (now.LastHandshake > 0 && age < std::chrono::seconds(kHandshakeConfirmMaxAge).count()) {
      if (env_.reconcileExclusions) env_.reconcileExclusions();
      return {};
    }
    env_.sleep(kHandshakePoll);
  }
  return rollback(Error("рукопожатие не подтверждено за 12 секунд"));
}

}  // namespace qv
