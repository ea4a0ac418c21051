#include "macos-daemon/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "macos-daemon/test_support.h"

namespace qv {
namespace {

using testing::readFile;
using testing::TempRoot;
using testing::writeFile;

State fullState() {
  State st;
  st.Network.Gateway = "192.168.1.1";
  st.Network.PhysicalInterface = "en0";
  st.Network.DNSService = "Wi-Fi";
  st.Network.DNSBefore = std::vector<std::string>{"8.8.8.8", "8.8.4.4"};
  st.Network.Endpoint = "203.0.113.7";
  st.Network.Tunnel = "utun4";
  st.Network.RouteEndpoint = true;
  st.Network.RouteLow = true;
  st.Network.RouteHigh = false;
  st.Network.DNSChanged = true;
  st.Network.EndpointRouteExisting = false;
  st.Network.BypassRoutes = std::vector<std::string>{};  // emptied, not never set
  st.PID = 4242;
  st.DNS = "10.8.0.1";
  st.Started = Time{1714566896LL * 1'000'000'000 + 120'000'000, 3 * 3600};
  st.Resolved = ResolvedMap{{"youtube.com", {"142.250.74.46"}}, {"example.org", {"93.184.215.14", "93.184.215.15"}}};
  return st;
}

TEST(Journal, EncodesEveryKeyInFieldOrder) {
  auto text = encodeState(fullState());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"Network":{"Gateway":"192.168.1.1","PhysicalInterface":"en0","DNSService":"Wi-Fi",)"
            R"("DNSBefore":["8.8.8.8","8.8.4.4"],"Endpoint":"203.0.113.7","Tunnel":"utun4","RouteEndpoint":true,)"
            R"("RouteLow":true,"RouteHigh":false,"DNSChanged":true,"EndpointRouteExisting":false,"BypassRoutes":[]},)"
            R"("PID":4242,"DNS":"10.8.0.1","Started":"2024-05-01T15:34:56.12+03:00",)"
            R"("Resolved":{"example.org":["93.184.215.14","93.184.215.15"],"youtube.com":["142.250.74.46"]}})");
  auto back = decodeState(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, fullState());
}

TEST(Journal, WritesNullForWhatWasNeverSet) {
  State st;
  st.Network.Tunnel = "utun0";
  st.Started = Time{1'000'000'001, 0};
  auto text = encodeState(st);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"Network":{"Gateway":"","PhysicalInterface":"","DNSService":"","DNSBefore":null,"Endpoint":"",)"
            R"("Tunnel":"utun0","RouteEndpoint":false,"RouteLow":false,"RouteHigh":false,"DNSChanged":false,)"
            R"("EndpointRouteExisting":false,"BypassRoutes":null},"PID":0,"DNS":"",)"
            R"("Started":"1970-01-01T00:00:01.000000001Z","Resolved":null})");
  auto back = decodeState(*text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->Resolved.has_value());
  EXPECT_FALSE(back->Network.DNSBefore.has_value());
  EXPECT_EQ(*back, st);
}

// A tunnel that followed the Mac elsewhere: the services it left and a
// network it could not take over are written only when there are any.
TEST(Journal, MovesAreWrittenOnlyWhenThereAreAny) {
  State st = fullState();
  st.Network.EarlierDNS = {{"USB 10/100/1000 LAN", std::nullopt}, {"Thunderbolt Bridge", std::vector<std::string>{"1.1.1.1"}}};
  st.Stranded = "VPN-подсеть конфликтует с локальной сетью или другим маршрутом";
  st.Network.PhysicalAddress = "192.168.1.57";
  auto text = encodeState(st);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("PhysicalInterface":"en0","PhysicalAddress":"192.168.1.57","DNSService")"), std::string::npos)
      << *text;
  EXPECT_NE(text->find(R"("BypassRoutes":[],"EarlierDNS":[{"DNSService":"USB 10/100/1000 LAN","DNSBefore":null},)"
                       R"({"DNSService":"Thunderbolt Bridge","DNSBefore":["1.1.1.1"]}]},)"),
            std::string::npos)
      << *text;
  EXPECT_TRUE(text->ends_with(R"(,"Stranded":"VPN-подсеть конфликтует с локальной сетью или другим маршрутом"})")) << *text;
  auto back = decodeState(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, st);

  for (const char* bad : {R"({"Network":{"EarlierDNS":{}}})", R"({"Network":{"EarlierDNS":["Wi-Fi"]}})",
                          R"({"Network":{"EarlierDNS":[{"DNSService":1}]}})", R"({"Stranded":true})",
                          R"({"Network":{"PhysicalAddress":7}})"}) {
    EXPECT_FALSE(decodeState(bad)) << bad;
  }
}

TEST(Journal, ReadsLeniently) {
  // Keys in any letter case, unknown keys ignored, missing keys and nulls
  // left at zero; of two spellings of one key the later wins.
  auto st = decodeState(R"({"network":{"TUNNEL":"utun9","routelow":true,"Extra":[1,2]},"pid":7,"Pid":8,)"
                        R"("dns":null,"Unknown":{"a":1},"resolved":{"a.example":null}})");
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->Network.Tunnel, "utun9");
  EXPECT_TRUE(st->Network.RouteLow);
  EXPECT_EQ(st->PID, 8);
  EXPECT_EQ(st->DNS, "");
  EXPECT_EQ(st->Started, Time{});
  ASSERT_TRUE(st->Resolved);
  EXPECT_EQ(*st->Resolved, (ResolvedMap{{"a.example", {}}}));

  auto empty = decodeState("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, State{});
}

TEST(Journal, RefusesWrongTypesAndBrokenText) {
  for (const char* bad : {"", "{", "{\"PID\":1} trailing", "[]", "\"x\"", R"({"PID":"12"})", R"({"PID":1.5})",
                          R"({"PID":9223372036854775808})", R"({"Network":[]})", R"({"Network":{"Tunnel":5}})",
                          R"({"Network":{"RouteLow":"true"}})", R"({"Network":{"DNSBefore":"8.8.8.8"}})",
                          R"({"Started":"yesterday"})", R"({"Started":0})", R"({"Resolved":[]})",
                          R"({"Resolved":{"a":[1]}})"}) {
    auto st = decodeState(bad);
    EXPECT_FALSE(st) << bad;
    if (!st) {
      EXPECT_FALSE(st.error().text().empty());
    }
  }
}

TEST(Journal, SavesAtomicallyWithPrivateMode) {
  TempRoot tmp;
  const Paths& p = tmp.paths();

  auto missing = load(p);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotExist());

  ASSERT_TRUE(save(p, fullState()));
  struct stat sb {};
  ASSERT_EQ(::stat(p.state.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(p.stateTmp));
  auto back = load(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, fullState());

  // A save cut short after writing the temporary file leaves the journal as
  // it was; the next save overwrites the leftover.
  writeFile(p.stateTmp, "{\"PID\":");
  back = load(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->PID, 4242);
  State next = fullState();
  next.PID = 5151;
  ASSERT_TRUE(save(p, next));
  back = load(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->PID, 5151);
}

TEST(Journal, ReportsTheFirstFailingStep) {
  TempRoot tmp;
  Paths p = tmp.paths();
  ASSERT_TRUE(save(p, fullState()));
  const std::string before = readFile(p.state);

  // The temporary file cannot be created: nothing else is tried.
  Paths noDir = p;
  noDir.stateTmp = p.runDir + "/missing/quorvane-state.json.tmp";
  auto r = save(noDir, State{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().isNotExist());
  EXPECT_EQ(r.error().text(), "open " + noDir.stateTmp + ": No such file or directory");
  EXPECT_EQ(readFile(p.state), before);

  // The rename fails: the temporary file is not left behind.
  Paths badTarget = p;
  badTarget.state = p.runDir + "/missing/quorvane-state.json";
  r = save(badTarget, State{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("rename ", 0), 0u) << r.error().text();
  EXPECT_FALSE(std::filesystem::exists(p.stateTmp));
  EXPECT_EQ(readFile(p.state), before);

  // A journal that cannot be read as a file is not "missing".
  Paths dirAsJournal = p;
  dirAsJournal.state = p.runDir;
  auto l = load(dirAsJournal);
  ASSERT_FALSE(l);
  EXPECT_FALSE(l.error().isNotExist());
}

}  // namespace
}  // namespace qv
