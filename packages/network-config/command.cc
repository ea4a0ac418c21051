#include "network-config/command.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "shared/constants.h"
#include "shared/platform.h"
#include "shared/strings.h"

namespace qv {

Runner bypassCommand = Command;

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

Result<std::string> CommandWithin(const std::string& name, const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto failed = [&](Error cause, std::string_view output) {
    return fail(Error::wrap(name + ": ", std::move(cause), ": " + std::string(trimSpace(output))));
  };

  auto pipe = platform::makePipe();
  if (!pipe) return failed(pipe.error(), "");
  auto [rd, wr] = *pipe;
  platform::SpawnOptions opts;
  opts.stdoutFd = wr;
  opts.stderrFd = wr;
  auto pid = platform::spawn(name, args, opts);
  ::close(wr);
  if (!pid) {
    ::close(rd);
    return failed(pid.error(), "");
  }

  // Collect output until the tool closes it or the limit passes.
  std::string out;
  bool timedOut = false;
  char buf[4096];
  for (;;) {
    int wait = remainingMs(deadline);
    if (wait == 0) {
      timedOut = true;
      break;
    }
    pollfd p{rd, POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    // Any other poll failure: stop collecting rather than fall into a
    // blocking read that the time limit could no longer cut short.
    if (r < 0) break;
    if (r == 0) continue;  // re-check the deadline
    ssize_t n = ::read(rd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(rd);

  // Reap the tool as soon as it ends; kill it outright if it is still
  // running at the limit.
  auto ended = platform::waitExit(*pid, std::chrono::milliseconds(timedOut ? 0 : remainingMs(deadline)));
  if (!ended) return failed(ended.error(), out);
  if (!*ended) {
    ::kill(*pid, SIGKILL);
    int killed = 0;
    while (::waitpid(*pid, &killed, 0) < 0 && errno == EINTR) {
    }
    return failed(Error::signaled(SIGKILL), out);
  }
  const int status = **ended;
  if (WIFSIGNALED(status)) return failed(Error::signaled(WTERMSIG(status)), out);
  if (WEXITSTATUS(status) != 0) return failed(Error::exitStatus(WEXITSTATUS(status)), out);
  return out;
}

Result<std::string> Command(const std::string& name, const std::vector<std::string>& args) {
  return CommandWithin(name, args, std::chrono::duration_cast<std::chrono::milliseconds>(kToolTimeout));
}

std::string field(std::string_view s, std::string_view k) {
  for (const auto& piece : split(s, "\n")) {
    std::string_view line = trimSpace(piece);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trimSpace(line.substr(0, colon)) == k) return std::string(trimSpace(line.substr(colon + 1)));
  }
  return {};
}

bool tunName(std::string_view name) {
  constexpr std::string_view prefix = "utun";
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace qv
