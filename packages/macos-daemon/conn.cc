#include "macos-daemon/conn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "shared/platform.h"

namespace qv {

namespace {

// Milliseconds left until deadline for poll(): -1 for no deadline, 0 when
// it has passed; rounded up so that poll never wakes a little too early.
int pollTimeout(Conn::Clock::time_point deadline) {
  if (deadline == Conn::Clock::time_point::max()) return -1;
  auto left = deadline - Conn::Clock::now();
  if (left <= Conn::Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

Error timedOut() { return Error("время ожидания на сокете истекло"); }

bool setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

Result<sockaddr_un> unixAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail(Error::sys(path, ENAMETOOLONG));
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

}  // namespace

Conn::Conn(int fd, Clock::time_point deadline, int cancelFd) : fd_(fd), deadline_(deadline), cancelFd_(cancelFd) {
  setNonBlocking(fd_);
}

Conn::Conn(Conn&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), deadline_(other.deadline_), cancelFd_(other.cancelFd_) {}

Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    deadline_ = other.deadline_;
    cancelFd_ = other.cancelFd_;
  }
  return *this;
}

Conn::~Conn() { close(); }

void Conn::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> Conn::waitFor(short events, bool cancellable) {
  const int cancelFd = cancellable ? cancelFd_ : -1;
  for (;;) {
    if (deadline_ != Clock::time_point::max() && Clock::now() >= deadline_) return fail(timedOut());
    pollfd p[2] = {{fd_, events, 0}, {cancelFd, POLLIN, 0}};
    int r = ::poll(p, cancelFd >= 0 ? 2 : 1, pollTimeout(deadline_));
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(Error::sys("poll", errno));
    }
    if (cancelFd >= 0 && p[1].revents != 0) return fail(Error("соединение прервано остановкой helper"));
    if (r == 0) return fail(timedOut());
    return {};  // ready, or an error condition the next call reports
  }
}

Result<std::size_t> Conn::readSome(char* buf, std::size_t size) {
  for (;;) {
    if (auto w = waitFor(POLLIN, true); !w) return fail(w.error());
    ssize_t n = ::read(fd_, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return fail(Error::sys("read", errno));
  }
}

Result<void> Conn::writeAll(std::string_view data) {
  while (!data.empty()) {
    if (auto w = waitFor(POLLOUT); !w) return fail(w.error());
    ssize_t n = ::send(fd_, data.data(), data.size(), platform::sendFlags());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(Error::sys("write", errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<Conn> dialUnix(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = Conn::Clock::now() + limit;
  auto addr = unixAddress(path);
  if (!addr) return fail(Error::wrap("connect ", addr.error()));
  auto fd = platform::unixStreamSocket();
  if (!fd) return fail(fd.error());
  Conn c(*fd, deadline);  // non-blocking from here; closes fd on every way out

  if (::connect(c.fd(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) return c;
  if (errno != EINPROGRESS && errno != EINTR) return fail(Error::sys("connect " + path, errno));
  // The connection completes in the background: wait until it is writable,
  // then ask how it ended.
  if (auto w = c.waitFor(POLLOUT); !w) return fail(Error::wrap("connect " + path + ": ", w.error()));
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(c.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) return fail(Error::sys("connect " + path, err));
  return c;
}

Result<int> listenUnix(const std::string& path) {
  auto addr = unixAddress(path);
  if (!addr) return fail(Error::wrap("listen ", addr.error()));
  auto fd = platform::unixStreamSocket();
  if (!fd) return fail(fd.error());
  if (::bind(*fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    int err = errno;
    ::close(*fd);
    return fail(Error::sys("listen unix " + path, err));
  }
  if (::listen(*fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(*fd);
    return fail(Error::sys("listen unix " + path, err));
  }
  return *fd;
}

}  // namespace qv
