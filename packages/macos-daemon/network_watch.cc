#include "macos-daemon/network_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "shared/platform.h"
#include "shared/strings.h"

namespace qv {

bool RouteMessages::line(std::string_view text) {
  const std::string_view t = trimSpace(text);
  if (t.starts_with("got message of size")) {
    kind_.clear();
    names_.clear();
    awaitAddresses_ = false;
    return false;
  }
  if (t.starts_with("RTM_")) {
    kind_ = std::string(t.substr(0, t.find(':')));
    return false;
  }
  if (t.starts_with("sockaddrs:")) {
    std::string_view list = trimSpace(t.substr(10));
    if (list.starts_with('<')) list.remove_prefix(1);
    if (list.ends_with('>')) list.remove_suffix(1);
    names_ = split(list, ",");
    awaitAddresses_ = kind_ == "RTM_ADD" || kind_ == "RTM_DELETE" || kind_ == "RTM_CHANGE" ||
                      kind_ == "RTM_NEWADDR" || kind_ == "RTM_DELADDR";
    return false;
  }
  if (awaitAddresses_) {
    awaitAddresses_ = false;
    return completes(text);
  }
  return false;
}

bool RouteMessages::completes(std::string_view addresses) const {
  // " A B C": one blank before each address, so that an empty one still
  // holds its place.
  while (!addresses.empty() && (addresses.back() == '\n' || addresses.back() == '\r')) addresses.remove_suffix(1);
  if (addresses.starts_with(' ')) addresses.remove_prefix(1);
  const std::vector<std::string> values = split(addresses, " ");
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    for (std::size_t i = 0; i < names_.size() && i < values.size(); ++i) {
      if (names_[i] == name) return values[i];
    }
    return std::nullopt;
  };
  if (kind_ == "RTM_NEWADDR" || kind_ == "RTM_DELADDR") {
    // The interface is named by its link address, "en0:a4.83.e7.1c.2d.3e".
    const auto ifp = value("IFP");
    return !ifp || !ifp->starts_with("utun");
  }
  const auto mask = value("NETMASK");
  return value("DST") == "default" && (!mask || *mask == "default");
}

NetworkWatch::NetworkWatch(std::vector<std::string> command, std::function<void()> onChange,
                           std::chrono::milliseconds restartPause)
    : command_(std::move(command)), onChange_(std::move(onChange)), restartPause_(restartPause) {}

NetworkWatch::~NetworkWatch() { stop(); }

void NetworkWatch::start() {
  std::lock_guard lock(mu_);
  if (thread_.joinable() || command_.empty()) return;
  auto pipe = platform::makePipe();
  if (!pipe) return;  // no watch: the periodic look still follows
  stopRead_ = pipe->first;
  stopWrite_ = pipe->second;
  stopped_ = false;
  thread_ = std::thread([this] { run(); });
}

void NetworkWatch::stop() {
  {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) return;
    stopped_ = true;
    if (child_ > 0) ::kill(child_, SIGTERM);
    const char byte = 0;
    (void)!::write(stopWrite_, &byte, 1);
  }
  thread_.join();
  ::close(stopRead_);
  ::close(stopWrite_);
  stopRead_ = stopWrite_ = -1;
}

void NetworkWatch::run() {
  for (;;) {
    auto out = platform::makePipe();
    int readEnd = -1;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      if (out) {
        auto pid = platform::spawn(command_[0], std::vector<std::string>(command_.begin() + 1, command_.end()),
                                   {nullptr, -1, out->second, -1});
        ::close(out->second);
        if (pid) {
          child_ = *pid;
          readEnd = out->first;
        } else {
          ::close(out->first);
        }
      }
    }
    bool going = true;
    if (readEnd >= 0) {
      going = follow(readEnd);
      ::close(readEnd);
      pid_t pid;
      {
        std::lock_guard lock(mu_);
        pid = child_;
        child_ = -1;
      }
      ::kill(pid, SIGTERM);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (!going) return;
    // A monitor that ended (or never started) is started again after a
    // pause, unless the watch stops meanwhile.
    pollfd stop{stopRead_, POLLIN, 0};
    if (::poll(&stop, 1, static_cast<int>(restartPause_.count())) > 0) return;
  }
}

bool NetworkWatch::follow(int fd) {
  RouteMessages messages;
  std::string pending;
  char buf[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (fds[1].revents) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    pending.append(buf, static_cast<std::size_t>(n));
    bool changed = false;
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      changed = messages.line(std::string_view(pending).substr(0, end)) || changed;
      pending.erase(0, end + 1);
    }
    // A line longer than any message has no end worth waiting for.
    if (pending.size() > 64 * 1024) pending.clear();
    if (changed) onChange_();
  }
}

}  // namespace qv
