#include "macos-daemon/service.h"

#include "macos-daemon/network_watch.h"
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#include "macos-daemon/network_watch.h"
#include "macos-daemon/protocol.h"
#include "macos-daemon/signal_watcher.h"
#include "shared/platform.h"

namespace qv {

bool liveServiceAt(const std::string& path, std::chrono::milliseconds limit) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  return dialUnix(path, limit).has_value();  // the connection closes at once
}

int connectionCap(std::uint64_t descriptorLimit) {
  const std::uint64_t spare =
      descriptorLimit > std::uint64_t{kReservedDescriptors} ? descriptorLimit - kReservedDescriptors : 1;
  return static_cast<int>(std::clamp<std::uint64_t>(spare, 1, kMaxConnections));
}

Service::Service(Paths paths, Operations& ops, ServiceTiming timing, Clock& clock, EffectiveUID effectiveUID)
    : paths_(std::move(paths)),
      ops_(ops),
      timing_(timing),
      clock_(clock),
      effectiveUID_(std::move(effectiveUID)) {}

Result<void> Service::start(std::int64_t owner) {
  const std::string& socket = paths_.socket;

  if (effectiveUID_() != 0) return fail("helper должен запускаться root через launchd");
  // The largest uid_t means "no change" to chown, and anything beyond it
  // would be cut down to some other user's id.
  if (owner <= 0 || owner >= std::int64_t{std::numeric_limits<uid_t>::max()}) return fail("неверный UID владельца");
  owner_ = static_cast<uid_t>(owner);

  // A service that already answers on the socket owns the tunnel: crash
  // recovery must not tear its tunnel down, so look before recovering.
  if (liveServiceAt(socket, timing_.liveProbe)) return fail("helper уже запущен");

  // Crash recovery: a journal left behind means a tunnel nobody owns; a
  // reboot or a kill can leave more (see Operations::recover).
  if (auto r = ops_.recover(); !r) return fail(Error::wrap("восстановление после сбоя: ", r.error()));

  struct stat st {};
  if (::lstat(socket.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("путь сокета занят не сокетом");
    if (liveServiceAt(socket, timing_.liveProbe)) return fail("helper уже запущен");
    if (::unlink(socket.c_str()) != 0 && errno != ENOENT) return fail(Error::sys("remove " + socket, errno));
  }

  rlimit files {};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    maxConnections_ = connectionCap(files.rlim_cur);
  }

  auto fd = listenUnix(socket);
  if (!fd) return fail(fd.error());
  listenFd_ = *fd;

  // From here on every way out removes the socket file, then closes the
  // listener.
  auto abandon = [&](Error e) -> Result<void> {
    ::unlink(socket.c_str());
    ::close(listenFd_);
    listenFd_ = -1;
    return fail(std::move(e));
  };

  while (::chown(socket.c_str(), owner_, 0) != 0) {
    if (errno != EINTR) return abandon(Error::sys("chown " + socket, errno));
  }
  if (::chmod(socket.c_str(), 0600) != 0) return abandon(Error::sys("chmod " + socket, errno));

  // The accept loop must not block in accept() once poll() has said ready
  // and the caller has gone again.
  int flags = ::fcntl(listenFd_, F_GETFL);
  if (flags < 0 || ::fcntl(listenFd_, F_SETFL, flags | O_NONBLOCK) != 0) return abandon(Error::sys("fcntl", errno));

  auto pipe = platform::makePipe();
  if (!pipe) return abandon(pipe.error());
  std::lock_guard lock(wakeMu_);
  wakeRead_ = pipe->first;
  wakeWrite_ = pipe->second;
  if (stopRequested_) (void)!::write(wakeWrite_, "x", 1);
  return {};
}

Result<void> Service::serve(std::int64_t owner) {
  // Blocked from the very start, so that a signal arriving during start-up
  // waits for the watcher instead of killing the process halfway through
  // crash recovery, and so that no task started later ever receives one.
  blockTerminationSignals();
  if (auto r = start(owner); !r) return r;

  std::optional<SignalWatcher> watcher;
  watcher.emplace([this] { shutdownOnSignal(); });

  {
    std::lock_guard lock(state_.operationMu);
    state_.desired = false;
  }
  Supervisor supervisor(ops_, state_, clock_, timing_.supervisor);
  supervisor.start();
  NetworkWatch networkWatch(watchCommand_, [&supervisor] { supervisor.networkChanged(); },
                            std::chrono::duration_cast<std::chrono::milliseconds>(kMonitorRestartPause));
  networkWatch.start();

  acceptLoop();

  ::unlink(paths_.socket.c_str());
  ::close(listenFd_);
  listenFd_ = -1;

  // Everything started above ends before serve returns: connections still
  // waiting for their request give up, operations in progress complete.
  stop();
  networkWatch.stop();
  supervisor.stop();
  watcher.reset();
  {
    std::unique_lock lock(tasksMu_);
    tasksDone_.wait(lock, [&] { return tasks_ == 0; });
  }
  {
    std::lock_guard lock(wakeMu_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
  }
  if (teardownError_) return fail(Error::wrap("сеть не восстановлена при остановке: ", *teardownError_));
  return {};
}

void Service::stop() {
  std::lock_guard lock(wakeMu_);
  if (stopRequested_) return;
  stopRequested_ = true;
  if (wakeWrite_ >= 0) (void)!::write(wakeWrite_, "x", 1);
}

void Service::shutdownOnSignal() {
  // From now on no operation starts: requests waiting for the lock get an
  // error answer as they get it, and the supervisor does nothing more.
  // Requests not yet read are dropped, and the descriptors of their
  // connections come back before the teardown runs its tools.
  state_.stopping = true;
  stop();
  {
    std::unique_lock lock(tasksMu_);
    tasksDone_.wait_for(lock, kShutdownReadersWait, [&] { return reading_ == 0; });
  }
  std::lock_guard lock(state_.operationMu);
  if (auto r = ops_.disconnect(); !r) teardownError_ = r.error();
  // A normal stop ends the kill switch's block too; a killed helper leaves
  // it, for the next start to keep.
  if (auto r = ops_.releaseBlock(); !r && !teardownError_) teardownError_ = r.error();
}

void Service::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(kAcceptRetryPause);
      continue;
    }
    if (p[1].revents != 0) return;
    if ((p[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    if ((p[0].revents & POLLIN) == 0) continue;

    auto fd = platform::acceptConnection(listenFd_);
    if (!fd) {
      const int err = fd.error().sysErrno();
      if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EINTR) continue;
      // Out of descriptors or memory (any local process of the owner can
      // cause that with enough idle connections): the pending connection
      // stays queued, and the service pauses instead of spinning on it.
      // Only the shutdown ends the loop: a service that stopped here would
      // leave the tunnel up with nobody watching it.
      pollfd wake = {wakeRead_, POLLIN, 0};
      if (::poll(&wake, 1, static_cast<int>(kAcceptRetryPause.count())) > 0) return;
      continue;
    }
    if (!taskStarted()) {
      ::close(*fd);  // one connection too many
      continue;
    }
    Conn conn(*fd, Conn::Clock::now() + timing_.connectionDeadline, wakeRead_);
    try {
      std::thread([this, c = std::move(conn)]() mutable {
        handle(std::move(c));
        taskEnded();
      }).detach();
    } catch (const std::system_error&) {
      // The connection was closed with the task that never ran.
      readingEnded();
      taskEnded();
    }
  }
}

void Service::handle(Conn conn) {
  std::optional<Request> request;
  auto uid = platform::peerUID(conn.fd());
  if (uid && (*uid == owner_ || *uid == 0)) {
    if (auto received = receiveRequest(conn)) request = std::move(*received);
  }
  if (!request) conn.close();
  readingEnded();
  if (!request) return;
  const Response response = dispatch(*request, ops_, state_);
  (void)conn.writeAll(encodeResponse(response) + "\n");
}

bool Service::taskStarted() {
  std::lock_guard lock(tasksMu_);
  if (tasks_ >= maxConnections_) return false;
  ++tasks_;
  ++reading_;
  return true;
}

void Service::readingEnded() {
  std::lock_guard lock(tasksMu_);
  if (--reading_ == 0) tasksDone_.notify_all();
}

void Service::taskEnded() {
  std::lock_guard lock(tasksMu_);
  if (--tasks_ == 0) tasksDone_.notify_all();
}

}  // namespace qv
