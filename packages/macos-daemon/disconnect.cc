#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "macos-daemon/dns_record.h"
#include "macos-daemon/engine.h"
#include "macos-daemon/tunnel.h"
#include "network-config/command.h"
#include "shared/strings.h"

namespace qv {

Result<void> Tunnel::disconnect() {
  auto st = load(env_.paths);
  if (!st) {
    if (st.error().isNotExist()) return {};  // nothing to undo
    return fail(st.error());
  }

  // Routes and DNS first, then the engine, whatever the first step found.
  std::vector<std::string> fails = st->Network.Restore(st->DNS, env_.run);
  if (auto r = terminateEngine(*st); !r) fails.push_back(r.error().text());

  // The journal stays until everything is undone, so a later disconnect or
  // the next start of the service tries again.
  if (!fails.empty()) return fail(join(fails, "; "));
  if (::unlink(env_.paths.state.c_str()) != 0) return fail(Error::sys("remove " + env_.paths.state, errno));
  // The DNS is back (or was never changed): its reboot-proof record goes
  // with the journal. One left over is dropped at the next start.
  (void)removeDNSRecord(env_.paths);
  return {};
}

Result<void> Tunnel::terminateEngine(const State& st) {
  if (st.PID > 0) {
    // A failed lookup (no such process) leaves the command line empty: the
    // engine is gone.
    auto out = env_.run(kPs, {"-p", std::to_string(st.PID), "-o", "command="});
    const std::string_view command = out ? trimSpace(*out) : std::string_view{};
    if (out && !command.empty()) {
      if (!isEngineCommand(command, env_.paths.engine)) {
        return fail("PID движка занят другим процессом; требуется ручная проверка");
      }
      if (auto r = env_.signal(st.PID, SIGTERM); !r && r.error().sysErrno() != ESRCH) return r;
    }
  }

  // A control socket the engine left behind; nothing else at that path is
  // touched.
  if (tunName(st.Network.Tunnel)) {
    const std::string path = engineSocketPath(env_.paths.engineSocketDir, st.Network.Tunnel);
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) == 0 && S_ISSOCK(sb.st_mode)) (void)::unlink(path.c_str());
  }
  return {};
}

}  // namespace qv
