// macOS side of the platform unit.
#include <crt_externs.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/ucred.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "shared/platform.h"

namespace qv::platform {

// Children inherit no descriptor but the ones the file actions name.
void setSpawnFlags(posix_spawnattr_t*, short* flags) { *flags |= POSIX_SPAWN_CLOEXEC_DEFAULT; }
char** currentEnviron() { return *_NSGetEnviron(); }
int sendFlags() { return 0; }  // SO_NOSIGPIPE is set on every socket instead

namespace {
bool setCloexec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }
bool setNoSigpipe(int fd) {
  int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) == 0;
}
}  // namespace

Result<std::pair<int, int>> makePipe() {
  int fds[2];
  if (::pipe(fds) != 0) return fail(Error::sys("pipe", errno));
  setCloexec(fds[0]);
  setCloexec(fds[1]);
  return std::pair{fds[0], fds[1]};
}

Result<int> unixStreamSocket() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return fail(Error::sys("socket", errno));
  if (!setCloexec(fd) || !setNoSigpipe(fd)) {
    int err = errno;
    ::close(fd);
    return fail(Error::sys("socket", err));
  }
  return fd;
}

Result<int> acceptConnection(int listenFd) {
  for (;;) {
    int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd >= 0) {
      setCloexec(fd);
      setNoSigpipe(fd);
      return fd;
    }
    if (errno == EINTR) continue;
    return fail(Error::sys("accept", errno));
  }
}

Result<uid_t> peerUID(int fd) {
  struct xucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_LOCAL, LOCAL_PEERCRED, &cred, &len) != 0) return fail(Error::sys("LOCAL_PEERCRED", errno));
  if (cred.cr_version != XUCRED_VERSION) return fail(Error("LOCAL_PEERCRED: неизвестная версия xucred"));
  return cred.cr_uid;
}

}  // namespace qv::platform
