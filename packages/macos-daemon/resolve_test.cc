#include "macos-daemon/resolve.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace qv {
namespace {

IPAddr ip(const char* text) { return *parseIP(text); }

// Swaps the process-wide lookup for the duration of a test.
class LookupSwap {
 public:
  explicit LookupSwap(LookupFn fn) : saved_(lookupIPv4) { lookupIPv4 = std::move(fn); }
  ~LookupSwap() { lookupIPv4 = saved_; }

 private:
  LookupFn saved_;
};

TEST(ResolveExclusions, KeepsOnlyPublicIPv4OtherThanDNSAndEndpointSortedAsText) {
  LookupSwap swap([](Deadline, const std::string& domain) -> Result<std::vector<IPAddr>> {
    if (domain == "mixed.example") {
      return std::vector<IPAddr>{ip("93.184.216.34"), ip("10.0.0.1"), ip("127.0.0.1"), ip("100.64.0.1"),
                                 ip("224.0.0.1"), ip("2606:4700::1"), ip("::ffff:8.8.4.4"),
                                 ip("93.184.216.34"), ip("203.0.113.10"), ip("1.1.1.1")};
    }
    if (domain == "private.example") return std::vector<IPAddr>{ip("192.168.1.5"), ip("169.254.1.1")};
    if (domain == "empty.example") return std::vector<IPAddr>{};
    return fail("lookup " + domain + ": Name or service not known");
  });

  // 203.0.113.10 is the server, 1.1.1.1 the tunnel's DNS server.
  auto r = resolveExclusions({"mixed.example", "private.example", "empty.example", "missing.example"}, "1.1.1.1",
                             "203.0.113.10");
  ASSERT_EQ(r.resolved.size(), 1u);
  EXPECT_EQ(r.resolved.at("mixed.example"), (std::vector<std::string>{"8.8.4.4", "93.184.216.34"}));
  EXPECT_EQ(r.failures, (FailureMap{{"private.example", kDNSFailure},
                                     {"empty.example", kDNSFailure},
                                     {"missing.example", kDNSFailure}}));
}

TEST(ResolveExclusions, SortsByTextSoTenComesBeforeNine) {
  LookupSwap swap([](Deadline, const std::string&) -> Result<std::vector<IPAddr>> {
    return std::vector<IPAddr>{ip("9.9.9.9"), ip("100.128.0.1"), ip("11.0.0.1")};
  });
  auto r = resolveExclusions({"a.example"}, "", "");
  EXPECT_EQ(r.resolved.at("a.example"), (std::vector<std::string>{"100.128.0.1", "11.0.0.1", "9.9.9.9"}));
}

TEST(ResolveExclusions, ALookupPastTheDeadlineFailsItsDomainWithoutHoldingTheOthers) {
  // The hanging lookup is released only when the test ends, long after the
  // resolution has returned.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  LookupSwap swap([gate](Deadline, const std::string& domain) -> Result<std::vector<IPAddr>> {
    if (domain == "slow.example") {
      std::unique_lock lock(gate->mu);
      gate->cv.wait(lock, [&] { return gate->open; });
    }
    return std::vector<IPAddr>{ip("8.8.8.8")};
  });

  auto r = resolveExclusions({"fast.example", "slow.example"}, "", "", std::chrono::milliseconds(100));
  EXPECT_EQ(r.resolved.count("fast.example"), 1u);
  EXPECT_EQ(r.resolved.count("slow.example"), 0u);
  EXPECT_EQ(r.failures.at("slow.example"), kDNSFailure);

  {
    std::lock_guard g(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
}

TEST(ResolveExclusions, NoDomainsIsAnEmptyResult) {
  auto r = resolveExclusions({}, "", "");
  EXPECT_TRUE(r.resolved.empty());
  EXPECT_TRUE(r.failures.empty());
}

}  // namespace
}  // namespace qv
