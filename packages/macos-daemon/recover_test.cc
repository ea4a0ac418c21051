#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>

#include "macos-daemon/dns_record.h"
#include "macos-daemon/tunnel_world.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Argv;
using testing::kNetstatRun;
using testing::cleanTable;
using testing::journal;
using testing::Step;
using testing::World;

const Argv kListing = {kPs, "-A", "-ww", "-o", "pid=", "-o", "uid=", "-o", "command="};

TEST(Recover, OrphanEnginesInAListing) {
  const std::string engine = "/Library/Application Support/Quorvane/bin/amneziawg-go";
  const std::string listing =
      "    1     0 /sbin/launchd\n"
      "  311     0 " + engine + " -f utun\n"
      "  312     0 " + engine + "\n"
      "  313   501 " + engine + " -f utun\n"          // a user's process posing as the engine
      "  314     0 " + engine + "-old -f utun\n"      // another program
      "  315     0 [amneziawg-go] <defunct>\n"
      "  316     0 <defunct>\n"
      "garbage line\n"
      "  317\n"
      "\n";
  EXPECT_EQ(orphanEngines(listing, engine), (std::vector<std::int64_t>{311, 312}));
  EXPECT_TRUE(orphanEngines("", engine).empty());
}

// With nothing journalled, every engine is an orphan of a connect killed
// before its first journal write; leftover temporary files go, and only
// regular files are removed.
TEST(Recover, WithoutJournalStopsOrphansAndRemovesLeftovers) {
  World w;
  const Paths& p = w.tmp.paths();
  const std::string conf = p.runDir + "/quorvane-awg-a1B2c3.conf";
  testing::writeFile(conf, "[Interface]\nPrivateKey = secret\n");
  testing::writeFile(p.stateTmp, "{\"Network\":");
  fs::create_directories(p.runDir + "/quorvane-awg-dir.conf");
  fs::create_symlink(p.profile, p.runDir + "/quorvane-awg-link.conf");
  testing::writeFile(p.runDir + "/quorvane-tun-name", "utun5\n");

  w.script({{kListing, "  311     0 " + p.engine + " -f utun\n  400     0 /usr/sbin/syslogd\n"}});
  ASSERT_TRUE(w.tunnel().recover());
  EXPECT_EQ(w.tools.calls, w.tools.expected());
  EXPECT_EQ(w.signals, (std::vector<std::pair<std::int64_t, int>>{{311, SIGTERM}}));
  EXPECT_FALSE(fs::exists(conf));
  EXPECT_FALSE(fs::exists(p.stateTmp));
  EXPECT_TRUE(fs::is_directory(p.runDir + "/quorvane-awg-dir.conf"));
  EXPECT_TRUE(fs::is_symlink(p.runDir + "/quorvane-awg-link.conf"));
  EXPECT_TRUE(fs::exists(p.runDir + "/quorvane-tun-name"));

  // The listing is best effort: a failed one stops nothing else.
  w.script({{kListing, "", 1}});
  EXPECT_TRUE(w.tunnel().recover());
  EXPECT_EQ(w.tools.calls, w.tools.expected());
}

// A journal is undone first (its engine by its own recorded id), together
// with the DNS record; a failure stops the start with the journal, the
// record and the secrets' leftovers handled as far as they can be.
TEST(Recover, JournalThenRecordThenOrphans) {
  World w;
  const Paths& p = w.tmp.paths();
  ASSERT_TRUE(save(p, journal(0)));
  ASSERT_TRUE(saveDNSRecord(p, {"Wi-Fi", "10.8.0.1", std::nullopt}));
  w.script({cleanTable(), {kListing, ""}});
  ASSERT_TRUE(w.tunnel().recover());
  EXPECT_EQ(w.tools.calls, w.tools.expected());
  EXPECT_FALSE(fs::exists(p.state));
  EXPECT_FALSE(fs::exists(p.dnsRecord));  // removed with the journal: DNS is the journal's business

  // The journal cannot be undone: nothing else is tried, but the engine
  // configuration with its key is gone all the same.
  ASSERT_TRUE(save(p, journal(0)));
  ASSERT_TRUE(saveDNSRecord(p, {"Wi-Fi", "10.8.0.1", std::nullopt}));
  const std::string conf = p.runDir + "/quorvane-awg-x.conf";
  testing::writeFile(conf, "secret");
  w.script({{kNetstatRun, "netstat: sysctl: Operation not permitted\n", 1}});
  auto r = w.tunnel().recover();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "/usr/sbin/netstat: exit status 1: netstat: sysctl: Operation not permitted");
  EXPECT_EQ(w.tools.calls, w.tools.expected());
  EXPECT_TRUE(fs::exists(p.state));
  EXPECT_TRUE(fs::exists(p.dnsRecord));
  EXPECT_FALSE(fs::exists(conf));
}

// A reboot: no journal, the record says DNS still points into the tunnel.
TEST(Recover, DNSRecordWithoutJournal) {
  World w;
  const Paths& p = w.tmp.paths();
  ASSERT_TRUE(saveDNSRecord(p, {"Wi-Fi", "10.8.0.1", std::vector<std::string>{"192.168.1.1"}}));
  w.script({{{kNetworksetup, "-getdnsservers", "Wi-Fi"}, "10.8.0.1\n"},
            {{kNetworksetup, "-setdnsservers", "Wi-Fi", "192.168.1.1"}, ""},
            {kListing, ""}});
  ASSERT_TRUE(w.tunnel().recover());
  EXPECT_EQ(w.tools.calls, w.tools.expected());
  EXPECT_FALSE(fs::exists(p.dnsRecord));

  // DNS not readable: the start fails and the record stays for the next.
  ASSERT_TRUE(saveDNSRecord(p, {"Wi-Fi", "10.8.0.1", std::nullopt}));
  w.script({{{kNetworksetup, "-getdnsservers", "Wi-Fi"}, "", -9}});
  auto r = w.tunnel().recover();
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::exists(p.dnsRecord));
}

}  // namespace
}  // namespace qv
