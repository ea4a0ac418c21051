#include "macos-daemon/network_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "shared/strings.h"

namespace qv {
namespace {

// Messages as route -n monitor prints them on macOS 14.
const std::string kNewAddress =
    "got message of size 160 on Fri Dec 18 13:30:01 2026\n"
    "RTM_NEWADDR: address being added to iface: len 80, metric 0, flags:\n"
    "sockaddrs: <NETMASK,IFP,IFA,BRD>\n"
    " 255.255.255.0 en0:3c.22.fb.12.34.56 192.168.1.57 192.168.1.255\n\n";
const std::string kDefaultAdded =
    "got message of size 156 on Fri Dec 18 13:30:01 2026\n"
    "RTM_ADD: Add Route: len 156, pid: 412, seq 1, errno 0, flags:<UP,GATEWAY,DONE,STATIC,PRCLONING>\n"
    "locks:  inits: \n"
    "sockaddrs: <DST,GATEWAY,NETMASK>\n"
    " default 192.168.1.1 default\n\n";
const std::string kCloneAdded =
    "got message of size 180 on Fri Dec 18 13:30:02 2026\n"
    "RTM_ADD: Add Route: len 180, pid: 0, seq 0, errno 0, flags:<UP,GATEWAY,HOST,DONE,WASCLONED,IFSCOPE,IFREF>\n"
    "locks:  inits: \n"
    "sockaddrs: <DST,GATEWAY,IFP,IFA>\n"
    " 142.250.74.46 192.168.1.1 en0:3c.22.fb.12.34.56 192.168.1.57\n\n";
const std::string kDefaultDeleted =
    "got message of size 156 on Fri Dec 18 13:30:03 2026\n"
    "RTM_DELETE: Delete Route: len 156, pid: 0, seq 0, errno 0, flags:<GATEWAY,DONE,STATIC,PRCLONING>\n"
    "locks:  inits: \n"
    "sockaddrs: <DST,GATEWAY,NETMASK>\n"
    " default 10.20.30.1 default\n\n";
const std::string kTunnelHalf =
    "got message of size 124 on Fri Dec 18 13:30:04 2026\n"
    "RTM_ADD: Add Route: len 124, pid: 0, seq 0, errno 0, flags:<UP,DONE,STATIC,PRCLONING>\n"
    "locks:  inits: \n"
    "sockaddrs: <DST,GATEWAY,NETMASK>\n"
    " default utun4 128.0.0.0\n\n";
const std::string kTunnelAddressGone =
    "got message of size 80 on Fri Dec 18 13:30:05 2026\n"
    "RTM_DELADDR: address being removed from iface: len 80, metric 0, flags:<UP>\n"
    "sockaddrs: <NETMASK,IFP,IFA,BRD>\n"
    " 255.255.255.255 utun4 10.8.0.2 10.8.0.1\n\n";
const std::string kDefaultOfTheLink =
    "got message of size 124 on Fri Dec 18 13:30:06 2026\n"
    "RTM_ADD: Add Route: len 124, pid: 0, seq 0, errno 0, flags:<UP,DONE,STATIC>\n"
    "locks:  inits: \n"
    "sockaddrs: <DST,GATEWAY,NETMASK>\n"
    " default  default\n\n";
const std::string kMiss =
    "got message of size 96 on Fri Dec 18 13:30:04 2026\n"
    "RTM_MISS: Lookup failed on this address: len 96, pid: 0, seq 0, errno 0, flags:<DONE>\n"
    "locks:  inits: \n"
    "sockaddrs: <DST>\n"
    " default\n\n";

int changes(const std::string& text) {
  RouteMessages messages;
  int n = 0;
  for (const auto& line : split(text, "\n")) n += messages.line(line) ? 1 : 0;
  return n;
}

TEST(RouteMessages, AddressesAndTheDefaultRouteAreChanges) {
  struct Case {
    const char* name;
    std::string text;
    int changes;
  };
  const Case cases[] = {
      {"an address added", kNewAddress, 1},
      {"a default route added", kDefaultAdded, 1},
      {"a default route deleted", kDefaultDeleted, 1},
      {"a host route the kernel cloned", kCloneAdded, 0},
      {"a failed lookup", kMiss, 0},
      {"the tunnel's own half route", kTunnelHalf, 0},
      {"the tunnel's address", kTunnelAddressGone, 0},
      {"a default route of the link, its gateway printed as nothing", kDefaultOfTheLink, 1},
      {"a join, as a burst", kNewAddress + kCloneAdded + kDefaultAdded + kMiss, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(changes(c.text), c.changes);
  }
}

// The watch runs its monitor, calls back for each change it prints, starts
// it again when it ends, and ends it on stop.
TEST(NetworkWatch, RunsTheMonitorAndStartsItAgain) {
  std::mutex mu;
  std::condition_variable cv;
  int seen = 0;
  const std::string script = "printf '" + kDefaultAdded + "'; exit 0";
  NetworkWatch watch({"/bin/sh", "-c", script},
                     [&] {
                       std::lock_guard lock(mu);
                       ++seen;
                       cv.notify_all();
                     },
                     std::chrono::milliseconds(20));
  watch.start();
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen >= 2; }));
  }
  watch.stop();

  // A monitor that never ends is ended by stop.
  NetworkWatch forever({"/bin/sh", "-c", "exec sleep 60"}, [] {}, std::chrono::milliseconds(20));
  forever.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto before = std::chrono::steady_clock::now();
  forever.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

}  // namespace
}  // namespace qv
