// Linux side of the platform unit.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "shared/platform.h"

extern char** environ;

namespace qv::platform {

void setSpawnFlags(posix_spawnattr_t*, short*) {}
char** currentEnviron() { return environ; }
int sendFlags() { return MSG_NOSIGNAL; }
int syncToStorage(int fd) { return ::fsync(fd); }

Result<std::pair<int, int>> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::sys("pipe", errno));
  return std::pair{fds[0], fds[1]};
}

Result<int> unixStreamSocket() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error::sys("socket", errno));
  return fd;
}

Result<int> acceptConnection(int listenFd) {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    return fail(Error::sys("accept", errno));
  }
}

Result<std::optional<int>> waitExit(pid_t pid, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  auto left = [&] {
    return std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
  };
  int status = 0;
  // A process descriptor becomes readable when the process ends (Linux 5.3
  // on); it is close-on-exec from the start.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int err = errno;
      if (pidfd >= 0) ::close(pidfd);
      return fail(Error::sys("wait", err));
    }
    if (left() == 0) {
      if (pidfd >= 0) ::close(pidfd);
      return std::optional<int>{};
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(left()));
    } else {
      // Without process descriptors (older kernels): short naps.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return std::optional<int>{status};
}

int exitDescriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

Result<uid_t> peerUID(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return fail(Error::sys("SO_PEERCRED", errno));
  return cred.uid;
}

}  // namespace qv::platform
