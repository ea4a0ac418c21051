/*
 * Checks the kill switch against a pfctl played from a script, so the machine's own packet filter
 * is left alone. A test that engages, keeps, refills or releases the block puts a record, or none,
 * under a temporary root, hands the function a runner from PfScript, then compares the calls made
 * with the script and reads the record back. The runner also copies the record at the moment of
 * each call, which is how the tests prove that the record was written before pf was touched. The
 * remaining tests feed text to the rule builder and the parsers and compare the result.
 */
#include "macos-daemon/kill_switch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "macos-daemon/test_support.h"
#include "network-config/scripted_runner.h"
#include "shared/atomic_file.h"
#include "shared/strings.h"

namespace qv {
namespace {

using testing::Argv;
using testing::TempRoot;

// Put around the useful output in several scripts, so that the parsing of the token and of the
// references is shown to skip lines that have nothing to do with them.
const char kAltqNoise[] = "No ALTQ support in kernel\nALTQ related functions disabled\n";

// pfctl played from a script. The rules file of a load is shown as
// "<rules>" in the recorded call, its text and mode kept; every call also
// notes the block record as it was when pfctl ran ("-" for none).
class PfScript {
 public:
  // One expected call and its answer. With a nonzero exit the runner returns an error made from
  // the exit code and the output, instead of the output itself.
  struct Run {
    Argv argv;
    std::string output;
    int exit = 0;
  };
  explicit PfScript(std::vector<Run> script) : script_(std::move(script)) {}

  // The runner keeps a pointer to this object, so the PfScript must outlive it; the paths are
  // copied. Calls are matched by position: the third call must be the third entry of the script,
  // whatever the entries around it are.
  Runner runner(const Paths& paths) {
    return [this, paths](const std::string& name, const std::vector<std::string>& args) -> Result<std::string> {
      Argv argv{name};
      for (std::size_t i = 0; i < args.size(); ++i) {
        // The path after -f is a temporary file's and can't be written into a script, so a fixed
        // word takes its place in the recorded call. The text has to be read here, during the
        // call, because the file is gone once engageBlock returns.
        if (i > 0 && args[i - 1] == "-f") {
          rulesFile = args[i];
          rules.push_back(testing::readFile(args[i]));
          struct stat sb {};
          // The mask keeps the setuid, setgid and sticky bits along with the permissions, so a
          // comparison with 0600 fails if one of them is set. A file that cannot be examined gives
          // mode 0.
          rulesMode = ::stat(args[i].c_str(), &sb) == 0 ? (sb.st_mode & 07777) : 0;
          argv.push_back("<rules>");
        } else {
          argv.push_back(args[i]);
        }
      }
      // Taken before the call is answered, so records[i] is what a helper killed during calls[i]
      // would find at its next start.
      records.push_back(pathExists(paths.block) ? testing::readFile(paths.block) : "-");
      calls.push_back(argv);
      const std::size_t i = calls.size() - 1;
      // A call out of order, or one past the end of the script, fails like a failing pfctl. In a
      // case that expects failure this alone could pass for the right one, which is why those
      // tests also compare calls with expected(): the stray call has already been added to calls.
      if (i >= script_.size() || script_[i].argv != argv) return fail("unexpected run: " + join(argv, " "));
      const Run& r = script_[i];
      if (r.exit != 0) return fail(testing::toolFailure(name, r.exit, r.output));
      return r.output;
    };
  }
  // The whole script, not just the part that was used: comparing it with calls also catches a
  // scripted step that was never run.
  std::vector<Argv> expected() const {
    std::vector<Argv> out;
    for (const auto& r : script_) out.push_back(r.argv);
    return out;
  }

  std::vector<Argv> calls;
  std::vector<std::string> records;
  std::vector<std::string> rules;
  // Path and mode describe the latest load only, while rules keeps the text of each one in order.
  std::string rulesFile;
  unsigned rulesMode = 0;

 private:
  std::vector<Run> script_;
};

// The state before the engine has named its interface: Tunnel and Bypass stay empty, and tests
// that need them fill them in on a copy.
BlockRules homeNetwork() {
  BlockRules r;
  r.Physical = "en0";
  r.LocalNetwork = "192.168.1.0/24";
  r.Endpoint = "203.0.113.10";
  r.Port = "51820";
  r.DNS = "10.8.0.1";
  return r;
}

const Argv kLoad{"/sbin/pfctl", "-q", "-a", "com.apple/quorvane", "-f", "<rules>"};
const Argv kEnable{"/sbin/pfctl", "-E"};
const Argv kFlush{"/sbin/pfctl", "-q", "-a", "com.apple/quorvane", "-F", "all"};
const Argv kReferences{"/sbin/pfctl", "-s", "References"};

// Builds the listing with a process id at the start of each line and a time at its end, both made
// of digits too, so a parser that picks the wrong number is caught. Without tokens only the
// heading is left.
std::string referencesListing(const std::vector<std::string>& tokens) {
  std::string out = std::string(kAltqNoise) + "TOKENS:\nPID      Process Name                TOKEN                     TIMESTAMP\n";
  for (const auto& t : tokens) out += "312      pfctl                       " + t + "      0 days 00:00:05\n";
  return out;
}

TEST(KillSwitchRules, TextBeforeAndAfterTheTunnelIsKnown) {
  BlockRules before = homeNetwork();
  EXPECT_EQ(blockRulesText(before),
            "table <quorvane_bypass> persist { }\n"
            "pass out quick on lo0 all no state\n"
            "pass out quick on en0 proto udp to 203.0.113.10 port 51820 no state\n"
            "block return out quick proto { udp tcp } to any port 53\n"
            "pass out quick on en0 inet to <quorvane_bypass> no state\n"
            "pass out quick on en0 inet to 192.168.1.0/24 no state\n"
            "pass out quick inet proto udp from any port 68 to any port 67 no state\n"
            "pass out quick inet6 to fe80::/10 no state\n"
            "pass out quick inet6 to ff02::/16 no state\n"
            "block return out quick proto { udp tcp } all\n"
            "block drop out quick all\n");

  BlockRules up = homeNetwork();
  up.Tunnel = "utun4";
  up.Bypass = {"93.184.216.34", "93.184.216.35"};
  up.LocalNetwork.clear();  // an interface without IPv4: no local network rule
  up.Port = "53";           // a server on the DNS port: its rule comes before the DNS block
  EXPECT_EQ(blockRulesText(up),
            "table <quorvane_bypass> persist { 93.184.216.34, 93.184.216.35 }\n"
            "pass out quick on lo0 all no state\n"
            "pass out quick on en0 proto udp to 203.0.113.10 port 53 no state\n"
            "pass out quick on utun4 proto { udp tcp } to 10.8.0.1 port 53 no state\n"
            "block return out quick proto { udp tcp } to any port 53\n"
            "pass out quick on utun4 all no state\n"
            "pass out quick on en0 inet to <quorvane_bypass> no state\n"
            "pass out quick inet proto udp from any port 68 to any port 67 no state\n"
            "pass out quick inet6 to fe80::/10 no state\n"
            "pass out quick inet6 to ff02::/16 no state\n"
            "block return out quick proto { udp tcp } all\n"
            "block drop out quick all\n");
}

// The rules as the setup guide and the README list them, with the guide's
// placeholders for what the Mac fills in: the one listing must be the
// other, so that an admin reading the guide sees what pf is given.
TEST(KillSwitchRules, TheDocumentedListingIsWhatIsLoaded) {
  // The fields go into the rules as they stand, so words can take the place of addresses here and
  // the result can be compared with prose.
  const BlockRules placeholders{.Physical = "PHYS",
                                .LocalNetwork = "LAN",
                                .Endpoint = "ENDPOINT",
                                .Port = "PORT",
                                .DNS = "DNS",
                                .Tunnel = "utunN",
                                .Bypass = {}};
  const std::string loaded = blockRulesText(placeholders);
  const std::filesystem::path root = QUORVANE_SOURCE_TREE;
  // The second of each pair is what that document writes between the braces of the table; it
  // differs because the two are in different languages.
  for (const auto& [file, table] :
       {std::pair{"packaging/macos/SETUP_MAC.md", "адреса исключений"}, std::pair{"README.md", "exception addresses"}}) {
    SCOPED_TRACE(file);
    const std::string text = testing::readFile((root / file).string());
    // The fenced block that starts with the table.
    const std::size_t start = text.find("table <quorvane_bypass>");
    // Stops before substr, which would throw if the table were not found and end the test without
    // naming the file.
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = text.find("```", start);
    ASSERT_NE(end, std::string::npos);
    std::string listing;
    for (const auto& line : split(text.substr(start, end - start), "\n")) {
      // Drops an explanation after '#' and the padding before it; a line without '#' is kept
      // whole, since find then gives npos. Lines left empty are skipped, so the documents may
      // space and annotate the rules freely, but the rules and their order must match.
      std::string rule(trimSpace(line.substr(0, line.find('#'))));
      if (!rule.empty()) listing += rule + "\n";
    }
    BlockRules documented = placeholders;
    documented.Bypass = {table};
    EXPECT_EQ(listing, blockRulesText(documented));
  }
  // The documents show words inside the braces, so the form with no exceptions, as it is really
  // loaded, is checked separately.
  EXPECT_NE(loaded.find("persist { }"), std::string::npos);
}

TEST(KillSwitchSetting, AbsentIsOffAndAnythingUnreadableIsOn) {
  TempRoot root;
  const Paths& paths = root.paths();
  EXPECT_FALSE(killSwitchOn(paths));
  struct Case {
    std::string text;
    bool on;
  };
  // Only a decoded false turns the switch off, and the key is matched without regard to case. An
  // empty file, a cut one, a list, an object without the key and a value of the wrong type all
  // count as on.
  for (const Case& c : {Case{R"({"enabled":true})", true}, Case{R"({"Enabled":false})", false},
                        Case{R"({"enabled":"no"})", true}, Case{"{\"enab", true}, Case{"", true}, Case{"[]", true},
                        Case{"{}", true}}) {
    testing::writeFile(paths.killSwitch, c.text, 0600, ::getuid());
    EXPECT_EQ(killSwitchOn(paths), c.on) << c.text;
  }

  ASSERT_TRUE(saveKillSwitch(paths, true));
  EXPECT_TRUE(killSwitchOn(paths));
  struct stat sb {};
  ASSERT_EQ(::stat(paths.killSwitch.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0600u);
  ASSERT_TRUE(saveKillSwitch(paths, false));
  // Off is the absence of the file, not a file holding false, so a second off finds nothing to
  // remove and must still succeed.
  EXPECT_FALSE(pathExists(paths.killSwitch));
  EXPECT_FALSE(killSwitchOn(paths));
  EXPECT_TRUE(saveKillSwitch(paths, false));  // off twice
}

TEST(KillSwitchRules, LocalNetworkFromIfconfig) {
  struct Case {
    std::string output;
    std::string want;
  };
  const Case cases[] = {
      {"en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n\tether 3c:22:fb:00:00:01\n"
       "\tinet6 fe80::1%en0 prefixlen 64 secured scopeid 0x6\n"
       "\tinet 192.168.1.23 netmask 0xffffff00 broadcast 192.168.1.255\n\tstatus: active\n",
       "192.168.1.0/24"},
      {"en1: flags=8863<UP> mtu 1500\n\tinet 172.20.10.2 netmask 0xfffffff0 broadcast 172.20.10.15\n", "172.20.10.0/28"},
      {"en0: flags=8863<UP> mtu 1500\n\tinet6 fe80::1%en0 prefixlen 64 scopeid 0x6\n", ""},
      {"en0: flags=8863<UP> mtu 1500\n\tinet 10.0.0.5 netmask 0xff00ff00\n", ""},
  };
  for (const Case& c : cases) {
    testing::ScriptedRunner tools({{{"/sbin/ifconfig", "en0"}, c.output}});
    auto got = localNetwork(tools.runner(), "en0");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want) << c.output;
  }
  // A failing ifconfig is an error, unlike an interface that merely has no IPv4 address, which
  // gives an empty string.
  testing::ScriptedRunner missing({{{"/sbin/ifconfig", "en0"}, "ifconfig: interface en0 does not exist", 1}});
  EXPECT_FALSE(localNetwork(missing.runner(), "en0"));
}

TEST(KillSwitchBlock, EngageRecordsFirstThenLoadsThenEnablesOnce) {
  TempRoot root;
  const Paths& paths = root.paths();
  // The first three calls belong to the first engage, the last two to the second. The second reads
  // the references to see that its token is still among them; as 12345678901 is listed, no further
  // -E follows.
  PfScript pf({{kLoad, kAltqNoise},
               {kReferences, referencesListing({"555"})},
               {kEnable, std::string(kAltqNoise) + "pf enabled\nToken : 12345678901\n"},
               {kLoad, kAltqNoise},
               {kReferences, referencesListing({"555", "12345678901"})}});
  Runner run = pf.runner(paths);

  ASSERT_TRUE(engageBlock(paths, run, homeNetwork()));
  // The record named the block before pf was touched, without a token
  // until -E gave one.
  auto first = decodeBlockRecord(pf.records[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Token, "");
  EXPECT_EQ(first->Rules, homeNetwork());
  // Right before -E: the references pf held then.
  auto enabling = decodeBlockRecord(pf.records[2]);
  // Index 2 is the -E call, after the load and the listing. Without this list in the record, a
  // kill right after -E would leave a reference that nobody could tell from 555.
  ASSERT_TRUE(enabling);
  EXPECT_EQ(enabling->TokensBefore, (std::vector<std::string>{"555"}));
  EXPECT_EQ(pf.rules[0], blockRulesText(homeNetwork()));
  EXPECT_EQ(pf.rulesMode, 0600u);
  // The temporary rules file must not stay behind; its text was kept by the runner during the
  // load.
  EXPECT_FALSE(pathExists(pf.rulesFile));
  auto held = loadBlock(paths);
  ASSERT_TRUE(held && *held);
  EXPECT_EQ((*held)->Token, "12345678901");
  EXPECT_EQ((*held)->Anchor, "com.apple/quorvane");
  // The list has served once the token is known, and clearing it keeps a later engage from looking
  // for a reference to adopt.
  EXPECT_EQ((*held)->TokensBefore, std::nullopt);

  // The exceptions' table as reconcile left it, then the tunnel known: the
  // reload keeps the token and the table and takes no second reference.
  BlockRecord withTable = **held;
  withTable.Rules.Bypass = {"93.184.216.34"};
  // Written straight to the file, as replaceBlockBypass would record it but without a pfctl call,
  // so the script needs no step for it.
  ASSERT_TRUE(replaceFile(paths.block, paths.block + ".tmp", encodeBlockRecord(withTable)));
  BlockRules up = homeNetwork();
  up.Tunnel = "utun4";
  ASSERT_TRUE(engageBlock(paths, run, up));
  EXPECT_EQ(pf.calls, pf.expected());
  // The rules handed to engageBlock had no exceptions; the ones expected in the load come from the
  // record. A caller that only learns the tunnel's name therefore can't empty the table by
  // accident.
  up.Bypass = {"93.184.216.34"};
  EXPECT_EQ(pf.rules[1], blockRulesText(up));
  auto reloaded = loadBlock(paths);
  ASSERT_TRUE(reloaded && *reloaded);
  EXPECT_EQ(**reloaded, (BlockRecord{"com.apple/quorvane", "12345678901", up, std::nullopt}));
}

// Killed between pfctl -E and recording its token: the next engage (the
// next start's) takes the reference pf holds beyond those of before as the
// block's instead of taking another; with none beyond them, -E runs again.
TEST(KillSwitchBlock, EngageAdoptsTheReferenceOfAKilledRun) {
  struct Case {
    std::string name;
    std::vector<PfScript::Run> script;
    std::string token;
  };
  // The recorded list is {555}. Where pf now holds {555, 909}, the difference is 909, which
  // becomes the token, and the later listing confirms it, so -E is not run. Where pf holds only
  // {555}, nothing is left over: after the load the references are listed afresh and -E gives 31.
  // The anchor is loaded in both cases, whatever the killed run had managed.
  const Case cases[] = {
      {"enabled before the kill",
       {{kReferences, referencesListing({"555", "909"})}, {kLoad, ""}, {kReferences, referencesListing({"555", "909"})}},
       "909"},
      {"killed before -E",
       {{kReferences, referencesListing({"555"})},
        {kLoad, ""},
        {kReferences, referencesListing({"555"})},
        {kEnable, "Token : 31\n"}},
       "31"},
  };
  for (const Case& c : cases) {
    TempRoot root;
    const Paths& paths = root.paths();
    // What a kill around -E leaves behind: no token yet, but the list of references held before
    // it.
    BlockRecord killed{"com.apple/quorvane", "", homeNetwork(), std::vector<std::string>{"555"}};
    ASSERT_TRUE(replaceFile(paths.block, paths.block + ".tmp", encodeBlockRecord(killed)));
    PfScript pf(c.script);
    ASSERT_TRUE(engageBlock(paths, pf.runner(paths), homeNetwork())) << c.name;
    EXPECT_EQ(pf.calls, pf.expected()) << c.name;
    auto held = loadBlock(paths);
    ASSERT_TRUE(held && *held);
    EXPECT_EQ((*held)->Token, c.token) << c.name;
    EXPECT_EQ((*held)->TokensBefore, std::nullopt) << c.name;
  }

  // A reference pf no longer holds (another program's pfctl -d dropped
  // every one): the block takes a new one instead of trusting it.
  {
    TempRoot root;
    const Paths& paths = root.paths();
    BlockRecord stale{"com.apple/quorvane", "777", homeNetwork(), std::nullopt};
    ASSERT_TRUE(replaceFile(paths.block, paths.block + ".tmp", encodeBlockRecord(stale)));
    // The references are read twice: first to find that 777 is gone, then to record what pf holds
    // right before the new -E. The sentence pf prints when it holds none has no line starting with
    // a process id, so it yields no tokens.
    PfScript pf({{kLoad, ""},
                 {kReferences, "No pf starter references held\n"},
                 {kReferences, "No pf starter references held\n"},
                 {kEnable, "pf enabled\nToken : 32\n"}});
    ASSERT_TRUE(engageBlock(paths, pf.runner(paths), homeNetwork()));
    EXPECT_EQ(pf.calls, pf.expected());
    EXPECT_EQ((*loadBlock(paths))->Token, "32");
  }

  // The second token is the largest unsigned 64-bit number, too big for a signed one; tokens are
  // kept as text, so it comes through unchanged.
  EXPECT_EQ(referenceTokens(referencesListing({"1", "18446744073709551615"})),
            (std::vector<std::string>{"1", "18446744073709551615"}));
  EXPECT_TRUE(referenceTokens("TOKENS:\nPID Process Name TOKEN TIMESTAMP\n").empty());
}

TEST(KillSwitchBlock, EngageFailuresKeepTheRecord) {
  struct Case {
    std::string name;
    std::vector<PfScript::Run> script;
  };
  const std::string refused = "/tmp/x:3: syntax error\npfctl: Syntax error in config file: pf rules not loaded";
  // Each script ends at the step that fails, so the comparison of calls shows that nothing runs
  // after it: rules that are refused don't lead to -E, and neither does a listing that can't be
  // read. An -E that succeeds without printing a token is a failure too, since its reference could
  // not be released by number.
  const Case cases[] = {
      {"rules refused", {{kLoad, refused, 1}}},
      {"references not read", {{kLoad, kAltqNoise}, {kReferences, "pfctl: /dev/pf: Permission denied", 1}}},
      {"no token", {{kLoad, kAltqNoise}, {kReferences, referencesListing({})}, {kEnable, "pf enabled\n"}}},
      {"enable fails",
       {{kLoad, kAltqNoise}, {kReferences, referencesListing({})}, {kEnable, "pfctl: /dev/pf: Permission denied", 1}}},
  };
  for (const Case& c : cases) {
    TempRoot root;
    const Paths& paths = root.paths();
    PfScript pf(c.script);
    EXPECT_FALSE(engageBlock(paths, pf.runner(paths), homeNetwork())) << c.name;
    EXPECT_EQ(pf.calls, pf.expected()) << c.name;
    // The temporary file has to go on the failing paths as well, including the one where pfctl
    // refused it.
    EXPECT_FALSE(pathExists(pf.rulesFile)) << c.name;
    // The record stays, so the block is lifted by the next release.
    auto held = loadBlock(paths);
    ASSERT_TRUE(held && *held) << c.name;
    EXPECT_EQ((*held)->Token, "") << c.name;
  }
}

TEST(KillSwitchBlock, ReleaseFlushesReleasesAndForgets) {
  const Argv release{"/sbin/pfctl", "-q", "-X", "777"};
  struct Case {
    std::string name;
    std::string token;
    std::vector<PfScript::Run> script;
    bool ok;
  };
  // The flush comes first, and if it fails -X is not tried. When -X succeeds no listing is read.
  // When it fails the listing decides: {555} lacks 777, so the release counts as done, while {777}
  // or an unreadable listing makes it fail. With an empty token there is nothing to give back and
  // the flush alone is enough.
  const Case cases[] = {
      {"flush and release", "777", {{kFlush, ""}, {release, ""}}, true},
      // Whatever -X says, pf itself tells whether the reference is held.
      {"reference already gone",
       "777",
       {{kFlush, ""}, {release, "pfctl: DIOCSTOPREF: No such process", 1}, {kReferences, referencesListing({"555"})}},
       true},
      {"pf stopped by somebody",
       "777",
       {{kFlush, ""}, {release, "pfctl: DIOCSTOPREF: Invalid argument", 1}, {kReferences, "No pf starter references held\n"}},
       true},
      {"refused, still held",
       "777",
       {{kFlush, ""}, {release, "pfctl: DIOCSTOPREF: Operation not permitted", 1}, {kReferences, referencesListing({"777"})}},
       false},
      {"refused, held or not unknown",
       "777",
       {{kFlush, ""}, {release, "pfctl: DIOCSTOPREF: Invalid argument", 1}, {kReferences, "", -9}},
       false},
      {"no token yet", "", {{kFlush, ""}}, true},
      {"flush fails", "777", {{kFlush, "pfctl: /dev/pf: Permission denied", 1}}, false},
      {"release fails", "777", {{kFlush, ""}, {release, "", -9}, {kReferences, referencesListing({"777"})}}, false},
  };
  for (const Case& c : cases) {
    TempRoot root;
    const Paths& paths = root.paths();
    BlockRecord record{"com.apple/quorvane", c.token, homeNetwork(), std::nullopt};
    ASSERT_TRUE(replaceFile(paths.block, paths.block + ".tmp", encodeBlockRecord(record)));
    PfScript pf(c.script);
    EXPECT_EQ(bool(releaseBlock(paths, pf.runner(paths))), c.ok) << c.name;
    EXPECT_EQ(pf.calls, pf.expected()) << c.name;
    // The record goes exactly when the release succeeded; after a failure it still holds the token
    // that the next try needs.
    EXPECT_EQ(pathExists(paths.block), !c.ok) << c.name;
    // Marked released before pf was touched: a start after a kill in the
    // middle finishes the release.
    auto seen = decodeBlockRecord(pf.records[0]);
    ASSERT_TRUE(seen) << c.name;
    EXPECT_TRUE(seen->Released) << c.name;
  }

  // Without a record pf is not called at all, not even to flush the anchor.
  TempRoot none;
  PfScript nothing({});
  EXPECT_TRUE(releaseBlock(none.paths(), nothing.runner(none.paths())));
  EXPECT_TRUE(nothing.calls.empty());

  // A torn record names no reference: the anchor is flushed all the same.
  TempRoot torn;
  testing::writeFile(torn.paths().block, "{\"Anch", 0600, ::getuid());
  PfScript flushOnly({{kFlush, ""}});
  EXPECT_TRUE(releaseBlock(torn.paths(), flushOnly.runner(torn.paths())));
  EXPECT_EQ(flushOnly.calls, flushOnly.expected());
  EXPECT_FALSE(pathExists(torn.paths().block));
}

// Another program's pfctl -d stops pf and drops every reference; a flush
// of the anchor ends the rules: the block is put back, with a reference of
// its own again where pf dropped it.
TEST(KillSwitchBlock, KeepPutsBackABlockThatNoLongerHolds) {
  const Argv info{"/sbin/pfctl", "-s", "info"};
  const Argv anchorRules{"/sbin/pfctl", "-a", "com.apple/quorvane", "-s", "rules"};
  const Argv mainRules{"/sbin/pfctl", "-s", "rules"};
  // Without -a this load replaces the main ruleset, not the anchor; the runner shows its file by
  // the same word as the anchor's.
  const Argv reloadMain{"/sbin/pfctl", "-q", "-f", "<rules>"};
  const std::string enabled = "Status: Enabled for 0 days 00:01:02           Debug: Urgent\n";
  const std::string disabled = "Status: Disabled for 0 days 00:00:03          Debug: Urgent\n";
  // One rule stands for the whole anchor, and the case "holds" accepts it: the anchor counts as
  // loaded without a comparison with the full text. Empty output means flushed.
  const std::string ours = "block drop out quick all\n";
  // Both lines name the same path, but only the second makes pf evaluate the filter rules below
  // it.
  const std::string system = "scrub-anchor \"com.apple/*\" all fragment reassemble\nanchor \"com.apple/*\" all\n";
  // Another program's ruleset, without the system's anchor point.
  const std::string other = "pass out quick all flags S/SA keep state\n";
  // The token is the one expected in the record afterwards: 777 where the old reference is kept,
  // another where a new one had to be taken. lapsed holds only the start of the cause, since
  // pfctl's own message may follow it.
  struct Case {
    std::string name;
    std::vector<PfScript::Run> script;
    bool putBack;
    std::string token;
    std::string lapsed = {};  // recorded after, when it could not be put back
  };
  // The check asks for pf's status, the references, the anchor's rules and the main ruleset, in
  // that order. A disabled pf ends it at once; a missing reference does not, so the other three
  // findings are still known when the repair starts. The repair reloads the main ruleset only if
  // it missed the anchor, then loads the anchor, then looks for 777 and runs -E if it is gone.
  // After a reload of the main ruleset it is read again, because the system's own file may not
  // reach the anchor either.
  const Case cases[] = {
      {"holds",
       {{info, enabled}, {kReferences, referencesListing({"777"})}, {anchorRules, ours}, {mainRules, system}},
       false,
       "777"},
      {"pf stopped by another program",
       {{info, disabled},
        {kLoad, ""},
        {kReferences, "No pf starter references held\n"},
        {kReferences, "No pf starter references held\n"},
        {kEnable, "pf enabled\nToken : 31\n"}},
       true,
       "31"},
      {"stopped, then enabled again by the other program",
       {{info, enabled},
        {kReferences, referencesListing({"888"})},
        {anchorRules, ours},
        {mainRules, system},
        {kLoad, ""},
        {kReferences, referencesListing({"888"})},
        {kReferences, referencesListing({"888"})},
        {kEnable, "pf enabled\nToken : 32\n"}},
       true,
       "32"},
      {"anchor flushed",
       {{info, enabled},
        {kReferences, referencesListing({"777"})},
        {anchorRules, ""},
        {mainRules, system},
        {kLoad, ""},
        {kReferences, referencesListing({"777"})}},
       true,
       "777"},
      {"main ruleset replaced: the system's own loaded again",
       {{info, enabled},
        {kReferences, referencesListing({"777"})},
        {anchorRules, ours},
        {mainRules, other},
        {reloadMain, ""},
        {kLoad, ""},
        {kReferences, referencesListing({"777"})},
        {mainRules, system}},
       true,
       "777"},
      {"the system's own ruleset reaches no anchor either",
       {{info, enabled},
        {kReferences, referencesListing({"777"})},
        {anchorRules, ours},
        {mainRules, ""},
        {reloadMain, ""},
        {kLoad, ""},
        {kReferences, referencesListing({"777"})},
        {mainRules, other}},
       false,
       "777",
       "основной набор правил pf (/etc/pf.conf) не ведёт к якорю Kill Switch"},
      {"pf refuses the anchor",
       {{info, enabled},
        {kReferences, referencesListing({"777"})},
        {anchorRules, ""},
        {mainRules, system},
        {kLoad, "pfctl: DIOCBEGIN: Operation not permitted", 1}},
       false,
       "777",
       "правила Kill Switch не загружены: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const Paths& paths = root.paths();
    BlockRecord held{"com.apple/quorvane", "777", homeNetwork(), std::nullopt};
    ASSERT_TRUE(replaceFile(paths.block, paths.block + ".tmp", encodeBlockRecord(held)));
    PfScript pf(c.script);
    auto kept = keepBlock(paths, pf.runner(paths));
    EXPECT_EQ(pf.calls, pf.expected());
    auto after = loadBlock(paths);
    ASSERT_TRUE(after && *after);
    EXPECT_EQ((*after)->Token, c.token);
    if (c.lapsed.empty()) {
      ASSERT_TRUE(kept) << kept.error().text();
      // True means that the block was put back in this call; a block that already held gives
      // false, which is no failure.
      EXPECT_EQ(*kept, c.putBack);
      EXPECT_EQ((*after)->Lapsed, "");
    } else {
      ASSERT_FALSE(kept);
      EXPECT_TRUE((*after)->Lapsed.starts_with(c.lapsed)) << (*after)->Lapsed;
      // The recorded cause and the returned error must be the same text, so that a later reader of
      // the record learns what the caller was told.
      EXPECT_EQ((*after)->Lapsed, kept.error().text());
    }
  }

  // A cause recorded earlier goes once the block holds again, whoever put
  // it back.
  {
    TempRoot root;
    const Paths& paths = root.paths();
    BlockRecord lapsed{"com.apple/quorvane", "777", homeNetwork(), std::nullopt};
    lapsed.Lapsed = "pf не включён";
    ASSERT_TRUE(replaceFile(paths.block, paths.block + ".tmp", encodeBlockRecord(lapsed)));
    // Only the four checks are scripted: the block already holds, so nothing is loaded and the
    // result is false, yet the record must still be rewritten without its old cause.
    PfScript pf({{info, enabled}, {kReferences, referencesListing({"777"})}, {anchorRules, ours}, {mainRules, system}});
    EXPECT_FALSE(*keepBlock(paths, pf.runner(paths)));
    EXPECT_EQ((*loadBlock(paths))->Lapsed, "");
  }

  // Nothing to keep: no block, or one being lifted.
  TempRoot none;
  PfScript nothing({});
  EXPECT_FALSE(*keepBlock(none.paths(), nothing.runner(none.paths())));
  // The last field marks the record as released. Putting this block back would undo a release that
  // was cut short, so keepBlock must leave pf alone even though a token is recorded.
  BlockRecord lifting{"com.apple/quorvane", "777", homeNetwork(), std::nullopt, true};
  ASSERT_TRUE(replaceFile(none.paths().block, none.paths().block + ".tmp", encodeBlockRecord(lifting)));
  EXPECT_FALSE(*keepBlock(none.paths(), nothing.runner(none.paths())));
  EXPECT_TRUE(nothing.calls.empty());
}

TEST(KillSwitchBlock, BypassTableRecordedThenReplaced) {
  TempRoot root;
  const Paths& paths = root.paths();
  PfScript nothing({});
  EXPECT_TRUE(replaceBlockBypass(paths, nothing.runner(paths), {"93.184.216.34"}));
  EXPECT_TRUE(nothing.calls.empty());

  ASSERT_TRUE(replaceFile(paths.block, paths.block + ".tmp",
                          encodeBlockRecord({"com.apple/quorvane", "777", homeNetwork(), std::nullopt})));
  // The addresses follow "replace" as further arguments. With none the command is still run as it
  // stands, and the table becomes empty.
  const Argv replace{"/sbin/pfctl", "-q", "-a", "com.apple/quorvane", "-t", "quorvane_bypass", "-T", "replace"};
  Argv two = replace;
  two.insert(two.end(), {"93.184.216.34", "198.51.100.7"});
  // Two runs for three calls: the middle one asks for the list already in the record and must not
  // reach pfctl.
  PfScript pf({{two, ""}, {replace, ""}});
  Runner run = pf.runner(paths);
  ASSERT_TRUE(replaceBlockBypass(paths, run, {"93.184.216.34", "198.51.100.7"}));
  // The new list was in the record before pfctl ran, so a reload after a kill at this point would
  // carry the new exceptions, not the old ones.
  auto seen = decodeBlockRecord(pf.records[0]);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Rules.Bypass, (std::vector<std::string>{"93.184.216.34", "198.51.100.7"}));
  EXPECT_TRUE(replaceBlockBypass(paths, run, {"93.184.216.34", "198.51.100.7"}));  // unchanged: no run
  ASSERT_TRUE(replaceBlockBypass(paths, run, {}));
  EXPECT_EQ(pf.calls, pf.expected());
}

TEST(KillSwitchBlock, MainRulesetReachesTheAnchor) {
  struct Case {
    const char* name;
    const char* listing;
    bool reaches;
  };
  const Case cases[] = {
      {"the system's anchor point", "scrub-anchor \"com.apple/*\" all fragment reassemble\nanchor \"com.apple/*\" all\n", true},
      {"the anchor itself", "anchor \"com.apple/quorvane\" all\n", true},
      {"without all", "anchor \"com.apple/*\"\n", true},
      {"only the scrub anchor", "scrub-anchor \"com.apple/*\" all fragment reassemble\n", false},
      {"only for one interface", "anchor \"com.apple/*\" on en0 all\n", false},
      {"another anchor", "anchor \"com.other/*\" all\nanchor \"com.apple/quorvane2\" all\n", false},
      {"flushed", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mainRulesetReaches(c.listing, "com.apple/quorvane"), c.reaches) << c.name;
}

TEST(KillSwitchBlock, RecordDecoding) {
  BlockRules up = homeNetwork();
  up.Tunnel = "utun4";
  up.Bypass = {"93.184.216.34"};
  // Between them the records use each optional part: a list of earlier references, the released
  // mark and a recorded cause. A field lost on the way to text or back would make the comparison
  // fail.
  for (const BlockRecord& record : {BlockRecord{"com.apple/quorvane", "42", up, std::nullopt},
                                    BlockRecord{"com.apple/quorvane", "", up, std::vector<std::string>{"7", "8"}, true},
                                    BlockRecord{"com.apple/quorvane", "42", up, std::nullopt, false, "pf не включён"}}) {
    auto back = decodeBlockRecord(encodeBlockRecord(record));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, record);
  }
  // The anchor must be present and be the block's own, although the struct has a default for it: a
  // record that lacks it is refused, not filled in. The optional fields may be missing, but one
  // with the wrong type, such as a number among the tokens or a string for Released, spoils the
  // whole record instead of being ignored.
  for (std::string bad : {R"({"Anchor":"com.apple/other","Token":"1"})", R"({"Token":"1"})", R"({"Anchor":1})",
                          R"({"Anchor":"com.apple/quorvane","Rules":{"Bypass":"x"}})",
                          R"({"Anchor":"com.apple/quorvane","TokensBefore":[1]})",
                          R"({"Anchor":"com.apple/quorvane","Released":"yes"})",
                          R"({"Anchor":"com.apple/quorvane","Lapsed":false})", "[]", "{"}) {
    EXPECT_FALSE(decodeBlockRecord(bad)) << bad;
  }
}

}  // namespace
}  // namespace qv
