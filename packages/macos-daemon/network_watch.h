// Tells at once when the Mac's IPv4 addresses or default route change, so
// that the tunnel follows a move without waiting for the supervisor's next
// look. The source is one long-lived "/sbin/route -n monitor" child, whose
// output is read line by line; a child that ends is started again after a
// pause. The supervisor's periodic look stays the safety net: nothing here
// is needed for the tunnel to follow, only for it to follow sooner.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv {

// Reads route monitor's messages, one line at a time. Each message starts
// with "got message of size N on DATE", then its kind ("RTM_ADD: Add
// Route: ...") and, after a "sockaddrs: <DST,GATEWAY,NETMASK>" line, its
// addresses on one line, each after a blank, in the order named (0.0.0.0
// printed as "default", an address without text as nothing). A change is
// an address added to or removed from an interface other than a tunnel's,
// or the default route (destination and mask both "default") added,
// deleted or changed; the host routes the kernel clones for every
// destination a program talks to, the tunnel's own /1 routes and lookups
// that failed are not.
class RouteMessages {
 public:
  // True when the line completes a message that is a change.
  bool line(std::string_view text);

 private:
  bool completes(std::string_view addresses) const;

  std::string kind_;               // RTM_... of the message being read
  std::vector<std::string> names_;  // its sockaddrs
  bool awaitAddresses_ = false;
};

class NetworkWatch {
 public:
  // command: the monitor's path and arguments. onChange runs on the
  // watch's own thread.
  NetworkWatch(std::vector<std::string> command, std::function<void()> onChange,
               std::chrono::milliseconds restartPause);
  ~NetworkWatch();  // stop()
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  void start();
  // Ends the child (SIGTERM, reaped) and the thread.
  void stop();

 private:
  void run();
  // Reads one child's output until it ends or stop(); false on stop.
  bool follow(int fd);

  std::vector<std::string> command_;
  std::function<void()> onChange_;
  std::chrono::milliseconds restartPause_;
  std::thread thread_;
  std::mutex mu_;
  bool stopped_ = false;
  pid_t child_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
};

}  // namespace qv
