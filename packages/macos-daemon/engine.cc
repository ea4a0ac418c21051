#include "macos-daemon/engine.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "shared/strings.h"

namespace qv {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Unsigned decimal digits only; saturates at the largest value.
std::uint64_t parseUnsigned(std::string_view s, bool& ok) {
  ok = !s.empty();
  std::uint64_t v = 0;
  bool over = false;
  for (char c : s) {
    if (!isDigit(c)) {
      ok = false;
      return 0;
    }
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) over = true;
    if (!over) v = v * 10 + d;
  }
  if (!ok) return 0;
  return over ? std::numeric_limits<std::uint64_t>::max() : v;
}

std::uint64_t readUnsigned(std::string_view s) {
  bool ok = false;
  std::uint64_t v = parseUnsigned(s, ok);
  return ok ? v : 0;
}

// An optional sign, then decimal digits; saturates at the limit in the
// direction of the sign.
std::int64_t readSigned(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  bool ok = false;
  std::uint64_t mag = parseUnsigned(s, ok);
  if (!ok) return 0;
  constexpr auto maxPos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) return mag > maxPos ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(mag);
  if (mag > maxPos) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(mag);
}

}  // namespace

std::optional<PeerStats> parseDump(std::string_view dump) {
  auto lines = split(trimSpace(dump), "\n");
  if (lines.size() < 2) return std::nullopt;
  auto f = fields(lines[1]);
  if (f.size() < 7) return std::nullopt;
  return PeerStats{readSigned(f[4]), readUnsigned(f[5]), readUnsigned(f[6])};
}

bool isEngineCommand(std::string_view commandLine, std::string_view enginePath) {
  std::string_view cmd = trimSpace(commandLine);
  if (cmd == enginePath) return true;
  return cmd.size() > enginePath.size() && cmd.substr(0, enginePath.size()) == enginePath &&
         cmd[enginePath.size()] == ' ';
}

std::string engineSocketPath(const std::string& socketDir, const std::string& tun) {
  return socketDir + tun + ".sock";
}

Result<void> sendSignal(std::int64_t pid, int sig) {
  const std::string what = "kill " + std::to_string(pid);
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return fail(Error::sys(what, EINVAL));
  if (::kill(static_cast<pid_t>(pid), sig) != 0) return fail(Error::sys(what, errno));
  return {};
}

}  // namespace qv
