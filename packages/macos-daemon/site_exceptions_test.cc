#include "macos-daemon/site_exceptions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "macos-daemon/exclusions_store.h"
#include "macos-daemon/journal.h"
#include "macos-daemon/resolve.h"
#include "network-config/command.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr char kGateway[] = "192.168.1.1";

// A routing table reduced to what bypass routes touch: host routes via the
// physical gateway on en0; everything else goes into the tunnel.
struct FakeRoutes {
  std::set<std::string> hostRoutes;
  std::set<std::string> failAdd;
  std::vector<std::vector<std::string>> calls;

  Result<std::string> run(const std::string&, const std::vector<std::string>& args) {
    calls.push_back(args);
    const std::string& verb = args.at(1);
    if (verb == "get") {
      const std::string& ip = args.at(3);
      if (hostRoutes.contains(ip)) {
        return "   route to: " + ip + "\ndestination: " + ip + "\n    gateway: " + kGateway + "\n  interface: en0\n";
      }
      return "   route to: " + ip + "\ndestination: default\n       mask: default\n  interface: utun4\n";
    }
    const std::string& ip = args.at(4);
    if (verb == "add") {
      if (failAdd.contains(ip)) return fail("/sbin/route: exit status 1: route: bad address");
      hostRoutes.insert(ip);
      return "add host " + ip + ": gateway " + kGateway + "\n";
    }
    hostRoutes.erase(ip);
    return "delete host " + ip + ": gateway " + kGateway + "\n";
  }

  int count(const std::string& verb) const {
    int n = 0;
    for (const auto& c : calls) n += c.at(1) == verb;
    return n;
  }
};

class SiteExceptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-exceptions-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    paths_ = Paths::Under(root_);
    fs::create_directories(paths_.installDir);
    fs::create_directories(paths_.runDir);
    savedRunner_ = bypassCommand;
    bypassCommand = [this](const std::string& n, const std::vector<std::string>& a) { return routes_.run(n, a); };
    savedLookup_ = lookupIPv4;
    lookupIPv4 = [this](Deadline, const std::string& domain) -> Result<std::vector<IPAddr>> {
      auto it = dns_.find(domain);
      if (it == dns_.end()) return fail("lookup " + domain + ": no such host");
      std::vector<IPAddr> out;
      for (const auto& a : it->second) out.push_back(*parseIP(a));
      return out;
    };
  }
  void TearDown() override {
    bypassCommand = savedRunner_;
    lookupIPv4 = savedLookup_;
    fs::remove_all(root_);
  }

  // A connected tunnel as connect leaves it in the journal.
  State tunnelUp() {
    State st;
    st.Network.Gateway = kGateway;
    st.Network.PhysicalInterface = "en0";
    st.Network.DNSService = "Wi-Fi";
    st.Network.Endpoint = "203.0.113.10";
    st.Network.Tunnel = "utun4";
    st.Network.RouteEndpoint = st.Network.RouteLow = st.Network.RouteHigh = st.Network.DNSChanged = true;
    st.PID = 4242;
    st.DNS = "10.8.0.1";
    return st;
  }
  void writeJournal(const State& st) { ASSERT_TRUE(save(paths_, st)); }
  State journal() { return *load(paths_); }
  void list(const std::vector<std::string>& domains) { ASSERT_TRUE(saveExclusions(paths_, domains)); }

  SiteExceptions exceptions() { return SiteExceptions(paths_, std::chrono::milliseconds(500)); }

  std::string root_;
  Paths paths_;
  FakeRoutes routes_;
  std::map<std::string, std::vector<std::string>> dns_;
  Runner savedRunner_;
  LookupFn savedLookup_;
};

TEST_F(SiteExceptionsTest, SharedAddressGetsOneRouteAndBothDomainsAreBlamedWhenItFails) {
  list({"a.example", "b.example"});
  writeJournal(tunnelUp());
  dns_ = {{"a.example", {"93.184.216.34"}}, {"b.example", {"93.184.216.34", "198.51.100.7"}}};

  auto failures = exceptions().reconcileExclusions();
  ASSERT_TRUE(failures);
  EXPECT_TRUE(failures->empty());
  EXPECT_EQ(routes_.count("add"), 2);
  EXPECT_EQ(journal().Network.BypassRoutes, (OptionalList{{"198.51.100.7", "93.184.216.34"}}));
  EXPECT_EQ(journal().Resolved, (ResolvedMap{{"a.example", {"93.184.216.34"}},
                                             {"b.example", {"198.51.100.7", "93.184.216.34"}}}));

  // The same run against a gateway that refuses the shared address.
  routes_ = FakeRoutes{};
  routes_.failAdd = {"93.184.216.34"};
  writeJournal(tunnelUp());
  failures = exceptions().reconcileExclusions();
  ASSERT_TRUE(failures);
  const std::string msg = "маршрут к 93.184.216.34 не установлен: /sbin/route: exit status 1: route: bad address";
  EXPECT_EQ(*failures, (FailureMap{{"a.example", msg}, {"b.example", msg}}));
  EXPECT_EQ(journal().Network.BypassRoutes, (OptionalList{{"198.51.100.7"}}));
}

TEST_F(SiteExceptionsTest, EndpointAndDNSAddressesNeverBypass) {
  list({"a.example"});
  writeJournal(tunnelUp());
  dns_ = {{"a.example", {"203.0.113.10", "10.8.0.1"}}};

  auto failures = exceptions().reconcileExclusions();
  EXPECT_EQ(*failures, (FailureMap{{"a.example", kDNSFailure}}));
  EXPECT_EQ(routes_.count("add"), 0);
}

TEST_F(SiteExceptionsTest, AFailedLookupKeepsTheDomainsRoutes) {
  list({"a.example"});
  State st = tunnelUp();
  st.Resolved = ResolvedMap{{"a.example", {"93.184.216.34"}}};
  st.Network.BypassRoutes = std::vector<std::string>{"93.184.216.34"};
  routes_.hostRoutes = {"93.184.216.34"};
  writeJournal(st);

  auto failures = exceptions().reconcileExclusions();
  EXPECT_EQ(*failures, (FailureMap{{"a.example", kDNSFailure}}));
  EXPECT_EQ(routes_.count("delete"), 0);
  EXPECT_EQ(routes_.hostRoutes, std::set<std::string>{"93.184.216.34"});
  EXPECT_EQ(journal().Resolved, st.Resolved);
}

TEST_F(SiteExceptionsTest, AVanishedRouteIsRepairedAndUnneededOnesRemovedInTheSameRun) {
  list({"a.example"});
  State st = tunnelUp();
  st.Network.BypassRoutes = std::vector<std::string>{"93.184.216.34", "198.51.100.7"};
  st.Resolved = ResolvedMap{{"a.example", {"93.184.216.34"}}, {"gone.example", {"198.51.100.7"}}};
  routes_.hostRoutes = {"198.51.100.7"};  // 93.184.216.34 has vanished
  writeJournal(st);
  dns_ = {{"a.example", {"93.184.216.34"}}};

  auto failures = exceptions().reconcileExclusions();
  EXPECT_TRUE(failures->empty());
  EXPECT_EQ(routes_.hostRoutes, std::set<std::string>{"93.184.216.34"});
  EXPECT_EQ(journal().Network.BypassRoutes, (OptionalList{{"93.184.216.34"}}));
  EXPECT_EQ(journal().Resolved, (ResolvedMap{{"a.example", {"93.184.216.34"}}}));
}

TEST_F(SiteExceptionsTest, TunnelDownDoesNothingAndChangesNoFile) {
  list({"a.example"});
  dns_ = {{"a.example", {"93.184.216.34"}}};
  const auto before = fs::last_write_time(paths_.exclusions);

  EXPECT_FALSE(exceptions().reconcileExclusions().has_value());
  EXPECT_TRUE(routes_.calls.empty());
  EXPECT_FALSE(fs::exists(paths_.state));
  EXPECT_EQ(fs::last_write_time(paths_.exclusions), before);
}

TEST_F(SiteExceptionsTest, AddStoresTheNormalFormOnceAndReportsItActive) {
  writeJournal(tunnelUp());
  dns_ = {{"example.com", {"93.184.216.34"}}};

  Response r = exceptions().updateException("exclude_add", "https://Example.COM:8443/path?q=1#top");
  ASSERT_TRUE(r.OK) << r.Error;
  ASSERT_EQ(r.Exceptions.size(), 1u);
  EXPECT_EQ(r.Exceptions[0], (ExceptionInfo{"example.com", {"93.184.216.34"}, true, ""}));

  r = exceptions().updateException("exclude_add", "EXAMPLE.com.");
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(*loadExclusions(paths_), std::vector<std::string>{"example.com"});
}

TEST_F(SiteExceptionsTest, TunnelDownAddSavesAndReportsInactiveWithoutError) {
  Response r = exceptions().updateException("exclude_add", "example.com");
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Exceptions, (std::vector<ExceptionInfo>{{"example.com", {}, false, ""}}));
  EXPECT_TRUE(routes_.calls.empty());
}

TEST_F(SiteExceptionsTest, LimitNormalisationAndRemoval) {
  std::vector<std::string> full;
  for (int i = 0; i < 32; ++i) full.push_back("site" + std::to_string(100 + i) + ".example");
  list(full);

  Response r = exceptions().updateException("exclude_add", "one-more.example");
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Error, "достигнут лимит 32 сайтов");
  EXPECT_EQ(*loadExclusions(paths_), full);

  EXPECT_TRUE(exceptions().updateException("exclude_add", "site100.example").OK);

  r = exceptions().updateException("exclude_remove", "not-listed.example");
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Exceptions.size(), 32u);

  r = exceptions().updateException("exclude_remove", "bad_label.example");
  EXPECT_EQ(r.Error, "неверное доменное имя");

  r = exceptions().updateException("exclude_remove", "site105.example");
  EXPECT_EQ(r.Exceptions.size(), 31u);
}

TEST_F(SiteExceptionsTest, ListNeverCarriesDomainErrorsAndAnUnusableFileRefusesEveryAction) {
  list({"a.example"});
  Response r = exceptions().exceptionList(nullptr);
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Exceptions, (std::vector<ExceptionInfo>{{"a.example", {}, false, ""}}));

  ASSERT_EQ(::chmod(paths_.exclusions.c_str(), 0644), 0);
  for (const auto& resp : {exceptions().exceptionList(nullptr), exceptions().updateException("exclude_add", "b.example"),
                           exceptions().updateException("exclude_remove", "a.example")}) {
    EXPECT_FALSE(resp.OK);
    EXPECT_EQ(resp.Error, "файл исключений должен иметь права 0600");
  }
}

}  // namespace
}  // namespace qv
