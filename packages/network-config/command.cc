#include "network-config/command.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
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

  // Collect output until the tool closes it, or the limit passes, or the
  // tool has ended and a short grace has passed (a child of the tool may
  // hold the output open long after).
  std::string out;
  bool timedOut = false;
  std::optional<int> exited;  // the tool's wait status once reaped
  auto graceEnd = Clock::time_point::max();
  int exitFd = platform::exitDescriptor(*pid);
  auto reap = [&] {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(*pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r != *pid) return false;
    exited = status;
    graceEnd = Clock::now() + kToolOutputGrace;
    return true;
  };
  char buf[4096];
  for (;;) {
    int wait = remainingMs(deadline);
    if (wait == 0) {
      timedOut = !exited;
      break;
    }
    if (exited) {
      // Once the grace has passed, only what is there already is read.
      wait = std::min(wait, remainingMs(graceEnd));
    } else if (exitFd < 0) {
      wait = std::min(wait, static_cast<int>(std::chrono::milliseconds(kToolExitCheck).count()));
    }
    pollfd p[2] = {{rd, POLLIN, 0}, {exitFd, POLLIN, 0}};
    const nfds_t watched = (!exited && exitFd >= 0) ? 2 : 1;
    int r = ::poll(p, watched, wait);
    if (r < 0 && errno == EINTR) continue;
    // Any other poll failure: stop collecting rather than fall into a
    // blocking read that the time limit could no longer cut short.
    if (r < 0) break;
    if (r == 0 && exited && remainingMs(graceEnd) == 0) break;
    if (!exited && (watched == 2 ? p[1].revents != 0 : r == 0)) {
      // Readable although the tool is not reaped yet: looked at by time
      // from here on.
      if (!reap() && watched == 2) {
        ::close(exitFd);
        exitFd = -1;
      }
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    ssize_t n = ::read(rd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(rd);
  if (exitFd >= 0) ::close(exitFd);

  // Reap the tool as soon as it ends; kill it outright if it is still
  // running at the limit.
  Result<std::optional<int>> ended = exited;
  if (!exited) ended = platform::waitExit(*pid, std::chrono::milliseconds(timedOut ? 0 : remainingMs(deadline)));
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
