#include "macos-daemon/dns_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "macos-daemon/test_support.h"
#include "network-config/scripted_runner.h"

namespace qv {
namespace {

using testing::macFixture;
using testing::ScriptedRunner;
using testing::Step;
using testing::TempRoot;

DNSRecord wifi() { return {"Wi-Fi", "10.8.0.1", std::vector<std::string>{"8.8.8.8", "8.8.4.4"}}; }

Step getDNS(std::string out, int exit = 0) {
  return {{"/usr/sbin/networksetup", "-getdnsservers", "Wi-Fi"}, std::move(out), exit};
}

TEST(DNSRecord, EncodesAndDecodes) {
  EXPECT_EQ(encodeDNSRecord(wifi()), R"({"DNSService":"Wi-Fi","DNS":"10.8.0.1","DNSBefore":["8.8.8.8","8.8.4.4"]})");
  EXPECT_EQ(encodeDNSRecord({"Wi-Fi", "10.8.0.1", std::nullopt}),
            R"({"DNSService":"Wi-Fi","DNS":"10.8.0.1","DNSBefore":null})");
  EXPECT_EQ(decodeDNSRecord(encodeDNSRecord(wifi())), wifi());

  // Keys in any case, unknown keys ignored, null as absent.
  auto r = decodeDNSRecord(R"({"dnsservice":"Wi-Fi","dns":"10.8.0.1","dnsbefore":null,"x":1})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (DNSRecord{"Wi-Fi", "10.8.0.1", std::nullopt}));

  // The services left after a move come after, only when there are any.
  DNSRecord moved = wifi();
  moved.Earlier = {{"USB 10/100/1000 LAN", std::nullopt}};
  EXPECT_EQ(encodeDNSRecord(moved), R"({"DNSService":"Wi-Fi","DNS":"10.8.0.1","DNSBefore":["8.8.8.8","8.8.4.4"],)"
                                    R"("Earlier":[{"DNSService":"USB 10/100/1000 LAN","DNSBefore":null}]})");
  EXPECT_EQ(decodeDNSRecord(encodeDNSRecord(moved)), moved);

  for (const char* bad : {"", "{", "[]", R"({"DNS":1})", R"({"DNSBefore":"8.8.8.8"})", R"({"DNSBefore":[1]})",
                          R"({"Earlier":{}})", R"({"Earlier":["Wi-Fi"]})", R"({"Earlier":[{"DNSBefore":[2]}]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decodeDNSRecord(bad));
  }
}

TEST(DNSRecord, SavedPrivatelyAndReplacedWhole) {
  TempRoot root;
  ASSERT_TRUE(saveDNSRecord(root.paths(), wifi()));
  struct stat st {};
  ASSERT_EQ(::stat(root.paths().dnsRecord.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = loadDNSRecord(root.paths());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, wifi());
  EXPECT_FALSE(std::filesystem::exists(root.paths().dnsRecord + ".tmp"));

  ASSERT_TRUE(removeDNSRecord(root.paths()));
  EXPECT_TRUE(removeDNSRecord(root.paths()));  // already gone
  loaded = loadDNSRecord(root.paths());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
}

// After a reboot: the servers go back only while the service still shows
// exactly our value; the record goes once nothing is left to do, and stays
// when the DNS could not be read or written.
TEST(DNSRecord, RecoveryAfterAReboot) {
  struct Case {
    const char* name;
    std::optional<DNSRecord> record;
    std::vector<Step> steps;
    std::string error;  // empty: success, and the record is gone
  };
  DNSRecord none = wifi();
  none.DNSBefore.reset();
  // Moved from the cable back to Wi-Fi: both services carry our server.
  DNSRecord moved = wifi();
  moved.Earlier = {{"USB 10/100/1000 LAN", std::nullopt}};
  const Step getUSB{{"/usr/sbin/networksetup", "-getdnsservers", "USB 10/100/1000 LAN"}, "10.8.0.1\n"};
  const std::vector<Case> cases = {
      {"moved: every service goes back",
       moved,
       {getDNS("10.8.0.1\n"), {{"/usr/sbin/networksetup", "-setdnsservers", "Wi-Fi", "8.8.8.8", "8.8.4.4"}, ""},
        getUSB, {{"/usr/sbin/networksetup", "-setdnsservers", "USB 10/100/1000 LAN", "Empty"}, ""}},
       ""},
      {"moved: one that fails keeps the record, the others are still tried",
       moved,
       {getDNS("", -9), getUSB, {{"/usr/sbin/networksetup", "-setdnsservers", "USB 10/100/1000 LAN", "Empty"}, ""}},
       "/usr/sbin/networksetup: signal: killed: "},
      {"no record: no tool runs", std::nullopt, {}, ""},
      {"still ours: the servers go back",
       wifi(),
       {getDNS("10.8.0.1\n"), {{"/usr/sbin/networksetup", "-setdnsservers", "Wi-Fi", "8.8.8.8", "8.8.4.4"}, ""}},
       ""},
      {"still ours, none before: Empty",
       none,
       {getDNS("10.8.0.1\n"), {{"/usr/sbin/networksetup", "-setdnsservers", "Wi-Fi", "Empty"}, ""}},
       ""},
      {"changed since: left alone", wifi(), {getDNS("1.1.1.1\n")}, ""},
      {"service gone", wifi(),
       {getDNS("Wi-Fi is not a recognized network service.\n** Error: The parameters were not valid.\n", 4)}, ""},
      {"reading fails: kept", wifi(), {getDNS("", -9)}, "/usr/sbin/networksetup: signal: killed: "},
      {"reading is no listing: kept", wifi(), {getDNS("<html>502</html>\n")},
       "неожиданный вывод DNS; прежние серверы DNS не возвращены"},
      {"writing fails: kept",
       wifi(),
       {getDNS("10.8.0.1"), {{"/usr/sbin/networksetup", "-setdnsservers", "Wi-Fi", "8.8.8.8", "8.8.4.4"}, "busy", 1}},
       "/usr/sbin/networksetup: exit status 1: busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    if (c.record) {
      ASSERT_TRUE(saveDNSRecord(root.paths(), *c.record));
    }
    ScriptedRunner tools(c.steps);
    auto r = recoverDNSRecord(root.paths(), tools.runner());
    EXPECT_EQ(r ? std::string() : r.error().text(), c.error);
    EXPECT_EQ(tools.calls, tools.expected());
    EXPECT_EQ(std::filesystem::exists(root.paths().dnsRecord), !c.error.empty());
  }
}

// A record a power loss tore is set aside under a name of its own (an
// earlier one is never overwritten), logged, and the start goes on.
TEST(DNSRecord, DamagedRecordIsSetAsideAndLogged) {
  TempRoot root;
  const std::string& record = root.paths().dnsRecord;
  testing::writeFile(record + ".damaged", "earlier");
  for (const std::string text : {"{\"DNS\":", "", "[]"}) {
    SCOPED_TRACE(text);
    testing::writeFile(record, text);
    ScriptedRunner tools;
    std::vector<std::string> log;
    auto r = recoverDNSRecord(root.paths(), tools.runner(), [&](const std::string& line) { log.push_back(line); });
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(tools.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(record));
    ASSERT_EQ(log.size(), 1u);
    const std::string prefix = "запись DNS повреждена и отложена в ";
    ASSERT_TRUE(log[0].starts_with(prefix + record + ".damaged-")) << log[0];
    const std::string aside = log[0].substr(prefix.size(), log[0].find(';') - prefix.size());
    EXPECT_EQ(testing::readFile(aside), text);
  }
  EXPECT_EQ(testing::readFile(record + ".damaged"), "earlier");
  EXPECT_TRUE(std::filesystem::exists(record + ".damaged-4"));
  EXPECT_EQ(setAsideDNSRecords(record), (std::vector<std::string>{record + ".damaged", record + ".damaged-2",
                                                                   record + ".damaged-3", record + ".damaged-4"}));
}

// With the user's servers lost, a service left on the tunnel's server would
// have no DNS at all: every service showing exactly that server goes back
// to automatic DNS; one the user set otherwise, or that cannot be read or
// changed, stays as it is, and the start goes on.
TEST(DNSRecord, DamagedRecordReleasesTheTunnelServer) {
  TempRoot root;
  const std::string& record = root.paths().dnsRecord;
  testing::writeFile(record, "{\"DNSService\":");
  const std::string ns = "/usr/sbin/networksetup";
  ScriptedRunner tools({
      {{ns, "-listallnetworkservices"}, macFixture("networksetup-listallnetworkservices-1.txt")},
      {{ns, "-getdnsservers", "Bluetooth DUN"}, "There aren't any DNS Servers set on Bluetooth DUN.\n"},
      {{ns, "-getdnsservers", "Ethernet"}, "10.8.0.1\n"},
      {{ns, "-setdnsservers", "Ethernet", "Empty"}, ""},
      {{ns, "-getdnsservers", "FireWire"}, "10.8.0.1\n1.1.1.1\n"},
      {{ns, "-getdnsservers", "Wi-Fi"}, "10.8.0.1\n"},
      {{ns, "-setdnsservers", "Wi-Fi", "Empty"}, "You cannot set DNS servers.\n", 1},
      {{ns, "-getdnsservers", "Bluetooth PAN"}, "", 4},
  });
  std::vector<std::string> log;
  auto r = recoverDNSRecord(root.paths(), tools.runner(), [&](const std::string& line) { log.push_back(line); }, "10.8.0.1");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(tools.calls, tools.expected());
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "DNS службы Ethernet указывал на сервер туннеля и возвращён к автоматическому");
  EXPECT_EQ(log[2],
            "не удалось вернуть автоматический DNS службе Wi-Fi: /usr/sbin/networksetup: exit status 1: You cannot "
            "set DNS servers.");

  // The list of services cannot be had: logged, and the start goes on.
  testing::writeFile(record, "");
  tools = ScriptedRunner({{{ns, "-listallnetworkservices"}, "", 1}});
  log.clear();
  EXPECT_TRUE(recoverDNSRecord(root.paths(), tools.runner(), [&](const std::string& line) { log.push_back(line); }, "10.8.0.1"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "не удалось проверить DNS служб: /usr/sbin/networksetup: exit status 1: ");
}

}  // namespace
}  // namespace qv
