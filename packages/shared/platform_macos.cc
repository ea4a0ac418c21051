// macOS side of the platform unit.
#include <crt_externs.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/event.h>
#include <sys/socket.h>
#include <sys/ucred.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shared/platform.h"

namespace qv::platform {

// Children inherit no descriptor but the ones the file actions name.
void setSpawnFlags(posix_spawnattr_t*, short* flags) { *flags |= POSIX_SPAWN_CLOEXEC_DEFAULT; }
char** currentEnviron() { return *_NSGetEnviron(); }
int sendFlags() { return 0; }  // SO_NOSIGPIPE is set on every socket instead

int syncToStorage(int fd) {
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  // Some file systems (network shares, FAT) do not know F_FULLFSYNC.
  if (errno == ENOTSUP || errno == ENOTTY || errno == EINVAL) return ::fsync(fd);
  return -1;
}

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

int exitDescriptor(pid_t pid) {
  // A kqueue is readable while it has an event to report; it is never
  // inherited by children.
  int kq = ::kqueue();
  if (kq < 0) return -1;
  struct kevent change {};
  EV_SET(&change, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  if (::kevent(kq, &change, 1, nullptr, 0, nullptr) != 0) {
    ::close(kq);
    return -1;
  }
  return kq;
}

Result<std::optional<int>> waitExit(pid_t pid, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  int status = 0;
  // A kqueue reports the process's exit (EVFILT_PROC, NOTE_EXIT); kqueues
  // are never inherited by children.
  int kq = ::kqueue();
  bool watching = false;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int err = errno;
      if (kq >= 0) ::close(kq);
      return fail(Error::sys("wait", err));
    }
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    if (left == Clock::duration::zero()) {
      if (kq >= 0) ::close(kq);
      return std::optional<int>{};
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    struct kevent change {};
    struct kevent event {};
    EV_SET(&change, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
    if (kq >= 0 && !watching) {
      // ESRCH: the process ended between the check above and here.
      if (::kevent(kq, &change, 1, &event, 1, &timeout) < 0 && errno != EINTR && errno != ESRCH) {
        ::close(kq);
        kq = -1;
      }
      watching = true;
    } else if (kq >= 0) {
      (void)::kevent(kq, nullptr, 0, &event, 1, &timeout);
    } else {
      timespec nap{0, 1000000};  // no kqueue: short naps
      ::nanosleep(&nap, nullptr);
    }
  }
  if (kq >= 0) ::close(kq);
  return std::optional<int>{status};
}

Result<uid_t> peerUID(int fd) {
  struct xucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_LOCAL, LOCAL_PEERCRED, &cred, &len) != 0) return fail(Error::sys("LOCAL_PEERCRED", errno));
  if (cred.cr_version != XUCRED_VERSION) return fail(Error("LOCAL_PEERCRED: неизвестная версия xucred"));
  return cred.cr_uid;
}

}  // namespace qv::platform
