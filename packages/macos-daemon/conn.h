// Unix stream sockets of the control channel: connecting with a time limit,
// listening, and a connection whose reads and writes share one deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "shared/error.h"

namespace qv {

// A connected stream socket, closed when the Conn goes. Reads and writes
// fail once the deadline has passed; reads also fail, when a cancel
// descriptor is given, as soon as that descriptor becomes readable (the
// service's stop signal: a request not yet read is dropped, while an answer
// being written still goes out). A read or write never blocks past the
// deadline.
class Conn {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes ownership of fd and switches it to non-blocking mode.
  explicit Conn(int fd, Clock::time_point deadline = Clock::time_point::max(), int cancelFd = -1);
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }
  int fd() const { return fd_; }

  // Some bytes into buf; 0 at the end of the stream.
  Result<std::size_t> readSome(char* buf, std::size_t size);
  Result<void> writeAll(std::string_view data);
  // Waits until the socket is ready for events (poll flags), or the cancel
  // descriptor becomes readable when cancellable.
  Result<void> waitFor(short events, bool cancellable = false);
  // Closes the socket now rather than when the Conn goes.
  void close();

 private:

  int fd_ = -1;
  Clock::time_point deadline_;
  int cancelFd_ = -1;
};

// Connects to the Unix stream socket at path, giving up after limit.
Result<Conn> dialUnix(const std::string& path, std::chrono::milliseconds limit);

// A listening Unix stream socket bound to path (close-on-exec).
Result<int> listenUnix(const std::string& path);

}  // namespace qv
