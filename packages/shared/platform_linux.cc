// Linux side of the platform unit.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "shared/platform.h"

extern char** environ;

namespace qv::platform {

void setSpawnFlags(posix_spawnattr_t*, short*) {}
char** currentEnviron() { return environ; }
int sendFlags() { return MSG_NOSIGNAL; }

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

Result<uid_t> peerUID(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return fail(Error::sys("SO_PEERCRED", errno));
  return cred.uid;
}

}  // namespace qv::platform
