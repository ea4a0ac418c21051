#include "macos-daemon/resolve.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "network-config/snapshot.h"

namespace qv {

Result<std::vector<IPAddr>> systemLookupIPv4(Deadline, const std::string& domain) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(domain.c_str(), nullptr, &hints, &res);
  if (rc != 0) return fail("lookup " + domain + ": " + ::gai_strerror(rc));
  std::vector<IPAddr> out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    IPAddr a;
    std::memcpy(a.bytes.data(), &sin->sin_addr, 4);
    out.push_back(a);
  }
  ::freeaddrinfo(res);
  return out;
}

LookupFn lookupIPv4 = systemLookupIPv4;

namespace {

std::atomic<int> lookupsInFlight{0};

// The addresses of one answer that may bypass the tunnel, sorted as text.
std::vector<std::string> usable(const std::vector<IPAddr>& addrs, const std::string& dns, const std::string& endpoint) {
  std::set<std::string> kept;
  for (const auto& a : addrs) {
    auto v4 = a.v4();
    if (!v4) continue;
    std::string text = formatIPv4(*v4);
    if (!PublicBypassIPv4(text) || text == dns || text == endpoint) continue;
    kept.insert(text);
  }
  return {kept.begin(), kept.end()};
}

// What the lookup tasks share with the waiting caller. Tasks that finish
// after the caller has stopped waiting find it closed and record nothing.
struct Round {
  std::mutex mu;
  std::condition_variable done;
  std::size_t pending = 0;
  bool closed = false;
  Resolution result;
};

}  // namespace

Resolution resolveExclusions(const std::vector<std::string>& domains, const std::string& dns,
                             const std::string& endpoint, std::chrono::milliseconds limit) {
  const Deadline deadline = std::chrono::steady_clock::now() + limit;
  auto round = std::make_shared<Round>();
  const LookupFn lookup = lookupIPv4;

  std::unique_lock lock(round->mu);
  for (const auto& domain : domains) {
    if (lookupsInFlight.fetch_add(1) >= kMaxLookupsInFlight) {
      lookupsInFlight.fetch_sub(1);
      round->result.failures[domain] = kDNSFailure;
      continue;
    }
    ++round->pending;
    try {
      std::thread([round, lookup, domain, deadline, dns, endpoint] {
        auto answer = lookup(deadline, domain);
        std::vector<std::string> kept;
        if (answer) kept = usable(*answer, dns, endpoint);
        {
          std::lock_guard g(round->mu);
          if (!round->closed) {
            if (kept.empty()) {
              round->result.failures[domain] = kDNSFailure;
            } else {
              round->result.resolved[domain] = std::move(kept);
            }
          }
          --round->pending;
        }
        round->done.notify_all();
        lookupsInFlight.fetch_sub(1);
      }).detach();
    } catch (const std::system_error&) {
      --round->pending;
      lookupsInFlight.fetch_sub(1);
      round->result.failures[domain] = kDNSFailure;
    }
  }
  round->done.wait_until(lock, deadline, [&] { return round->pending == 0; });
  round->closed = true;
  // Domains whose lookup is still running have failed for this run.
  for (const auto& domain : domains) {
    if (!round->result.resolved.contains(domain) && !round->result.failures.contains(domain)) {
      round->result.failures[domain] = kDNSFailure;
    }
  }
  return round->result;
}

}  // namespace qv
