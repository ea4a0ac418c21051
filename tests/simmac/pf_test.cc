// The packet filter stand-in: which rule texts it loads and how pf prints
// them, how it judges packets, pfctl's enable references, whole-or-nothing
// loads, tables, and what pfctl prints around all of it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "diff.h"
#include "mac_json.h"
#include "pf_rules.h"
#include "store.h"
#include "test_support.h"

namespace simmac {
namespace {

using test::fixture;
using test::rootCall;

// ---- rule texts ----

struct RuleText {
  const char* text;
  const char* printed;  // the rules pf keeps, one a line; nullptr: refused
  // Used for refused rows: the text has to occur somewhere in the parser's error, so a row may
  // give just a part of the message. Rows with a printed form leave it empty.
  const char* error = "";
};

// gtest finds this overload by argument-dependent lookup, so a failing row is reported by its rule
// text instead of the raw bytes of three pointers.
void PrintTo(const RuleText& r, std::ostream* os) { *os << test::printable(r.text); }

class PfRuleTexts : public testing::TestWithParam<RuleText> {};

// A row takes one of two paths. A null printed form demands an error and ends there; otherwise the
// rules are formatted one a line, compared, and then parsed and formatted a second time.
TEST_P(PfRuleTexts, LoadedAsPfPrintsThemOrRefused) {
  const RuleText& c = GetParam();
  PfParsed parsed = parsePfRules(c.text, false);
  if (!c.printed) {
    EXPECT_NE(parsed.error, "") << "accepted";
    // The first check alone would let a rule be refused for the wrong reason, so the wording is
    // compared too.
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    return;
  }
  // Fatal, unlike the comparison after it: once parsing has failed the rule list says nothing, and
  // the line number is the useful part of the report.
  ASSERT_EQ(parsed.error, "") << "line " << parsed.errorLine;
  std::string printed;
  for (const auto& r : parsed.rules) printed += formatPfRule(r) + "\n";
  EXPECT_EQ(printed, c.printed);
  // What pf prints reads back as the same rules.
  PfParsed again = parsePfRules(printed, false);
  ASSERT_EQ(again.error, "") << printed;
  // The second pass is compared with the first printout, not with the row's text, because the text
  // may be shorthand: "block out all" prints as "block drop out all". Printing must be stable from
  // then on, since filterWith stores rules as printed text and the state's JSON refuses a rule
  // written in another form.
  std::string reprinted;
  for (const auto& r : again.rules) reprinted += formatPfRule(r) + "\n";
  EXPECT_EQ(reprinted, printed);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, PfRuleTexts,
    testing::Values(
        RuleText{"block drop out quick all\n", "block drop out quick all\n"},
        RuleText{"block out all", "block drop out all\n"},
        RuleText{"block return out quick proto udp to port 53", "block return out quick proto udp from any to any port = 53\n"},
        RuleText{"block return out log quick on en0 inet proto tcp to 1.2.3.4 port 443",
                 "block return out log quick on en0 inet proto tcp from any to 1.2.3.4 port = 443\n"},
        RuleText{"pass out quick on lo0 all", "pass out quick on lo0 all flags S/SA keep state\n"},
        RuleText{"pass out quick on ! lo0 proto udp to any port = 53 no state",
                 "pass out quick on ! lo0 proto udp from any to any port = 53 no state\n"},
        RuleText{"pass out on { utun4, en0 } proto { tcp udp } to 10.0.0.0/8 port { 53 853 }",
                 "pass out on utun4 inet proto tcp from any to 10.0.0.0/8 port = 53 flags S/SA keep state\n"
                 "pass out on utun4 inet proto tcp from any to 10.0.0.0/8 port = 853 flags S/SA keep state\n"
                 "pass out on utun4 inet proto udp from any to 10.0.0.0/8 port = 53 keep state\n"
                 "pass out on utun4 inet proto udp from any to 10.0.0.0/8 port = 853 keep state\n"
                 "pass out on en0 inet proto tcp from any to 10.0.0.0/8 port = 53 flags S/SA keep state\n"
                 "pass out on en0 inet proto tcp from any to 10.0.0.0/8 port = 853 flags S/SA keep state\n"
                 "pass out on en0 inet proto udp from any to 10.0.0.0/8 port = 53 keep state\n"
                 "pass out on en0 inet proto udp from any to 10.0.0.0/8 port = 853 keep state\n"},
        RuleText{"table <exc> persist { 192.0.2.7, 198.51.100.0/24 }\npass out quick on en0 to <exc>",
                 "pass out quick on en0 from any to <exc> flags S/SA keep state\n"},
        RuleText{"pass out quick inet6 from any to fe80::/10 keep state",
                 "pass out quick inet6 from any to fe80::/10 flags S/SA keep state\n"},
        RuleText{"pass out proto udp from any port 68 to 255.255.255.255 port 67",
                 "pass out inet proto udp from any port = 68 to 255.255.255.255 port = 67 keep state\n"},
        RuleText{"pass out proto tcp to ! 10.1.2.3 flags S/SA keep state",
                 "pass out inet proto tcp from any to ! 10.1.2.3 flags S/SA keep state\n"},
        RuleText{"pass out proto icmp all", "pass out proto icmp all keep state\n"},
        RuleText{"block out quick proto udp to port 53", "block drop out quick proto udp from any to any port = 53\n"},
        RuleText{"pass out proto tcp to any port https", "pass out proto tcp from any to any port = 443 flags S/SA keep state\n"},
        RuleText{"# only a comment\n\n  \npass \\\n  out all  # tail\n", "pass out all flags S/SA keep state\n"},
        RuleText{"pass out inet to { 1.2.3.4 2001:db8::1 }", "pass out inet from any to 1.2.3.4 flags S/SA keep state\n"},
        // pfctl -a ignores options: lo0 is not skipped by this.
        RuleText{"set skip on lo0\nblock out all", "block drop out all\n"},
        RuleText{"anchor \"sub/*\"\npass out quick all", "anchor \"sub/*\" all\npass out quick all flags S/SA keep state\n"}));

// Several rows hold syntax that pf itself knows, such as port ranges, macros, labels and "modulate
// state". They mark the limits of this parser: such a text must fail loudly and not load with
// another meaning. Others break a range or an order: a prefix of 33 exceeds the 32 bits of IPv4,
// 70000 exceeds port 65535, and "quick" has to stand after the direction and before "all".
INSTANTIATE_TEST_SUITE_P(
    Refused, PfRuleTexts,
    testing::Values(
        RuleText{"pass out to any port 53", nullptr, "port only applies to tcp/udp"},
        RuleText{"pass out proto icmp to any port 53", nullptr, "port only applies to tcp/udp"},
        RuleText{"pass out proto udp all flags S/SA", nullptr, "flags only apply to tcp"},
        RuleText{"pass out inet6 to 1.2.3.4", nullptr, "rule expands to no valid combination"},
        RuleText{"pass out from 1.2.3.4 to 2001:db8::1", nullptr, "rule expands to no valid combination"},
        RuleText{"pass quick out all", nullptr, "syntax error"},
        RuleText{"pass out all quick", nullptr, "syntax error"},
        RuleText{"pass out to example.com", nullptr, "no IP address found for example.com"},
        RuleText{"pass out to en0", nullptr, "no IP address found for en0"},
        RuleText{"pass out to 1.2.3.4/33", nullptr, "no IP address found"},
        RuleText{"pass out proto gre all", nullptr, "unknown protocol gre"},
        RuleText{"pass out proto tcp to any port 70000", nullptr, "illegal port value"},
        RuleText{"pass out proto tcp to any port 1000:2000", nullptr, "unknown port"},
        RuleText{"pass out proto tcp to any port != 22", nullptr, "unknown port !"},
        RuleText{"pass out all modulate state", nullptr, "syntax error"},
        RuleText{"pass out all label \"x\"", nullptr, "syntax error"},
        RuleText{"pass out on { } all", nullptr, "syntax error"},
        RuleText{"pass out to { 1.2.3.4", nullptr, "syntax error"},
        RuleText{"ext = \"en0\"\npass out on $ext all", nullptr, "syntax error"},
        RuleText{"block out all\nset skip on lo0", nullptr, "Rules must be in order"},
        RuleText{"match out all", nullptr, "syntax error"},
        RuleText{"pass out to <bad name>", nullptr, "invalid table name <bad name>"},
        RuleText{"anchor \"_private\"", nullptr, "reserved"},
        RuleText{"load anchor \"x\" from \"/etc/x\"", nullptr, "syntax error"},
        RuleText{"set bogus on", nullptr, "syntax error"},
        RuleText{"pass out to \"1.2.3.4", nullptr, "syntax error"}));

// Ties three things together: the built-in pf.conf text equals the fixture, that text parses as a
// main ruleset (second argument true, where anchor texts pass false), and the ready-made main
// ruleset holds the five anchor points in pf's printed form.
TEST(PfRules, TheMainRulesetIsTheDefaultPfConfAsPfPrintsIt) {
  EXPECT_EQ(defaultPfConf(), fixture("pf.conf-default-1.txt"));
  PfParsed parsed = parsePfRules(defaultPfConf(), true);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(defaultMainRuleset().rules,
            (std::vector<std::string>{"scrub-anchor \"com.apple/*\" all fragment reassemble", "nat-anchor \"com.apple/*\" all",
                                      "rdr-anchor \"com.apple/*\" all", "dummynet-anchor \"com.apple/*\" all",
                                      "anchor \"com.apple/*\" all"}));
  EXPECT_TRUE(parsed.skip.empty());
}

TEST(PfRules, ErrorsNameTheFirstBadLine) {
  PfParsed parsed = parsePfRules("pass out all\n# two\npass out to\nbogus\n", false);
  EXPECT_EQ(parsed.errorLine, 3);
  EXPECT_EQ(parsed.error, "syntax error");
}

// ---- evaluation ----

PacketFilter filterWith(const std::string& anchorRules, const std::map<std::string, std::vector<std::string>>& tables = {}) {
  PacketFilter pf;
  pf.enabled = true;
  // Marks pf as switched on the way "pfctl -e" does it, with no reference token behind it. A test
  // that wants pf off clears this together with enabled.
  pf.plainEnable = true;
  PfParsed parsed = parsePfRules(anchorRules, false);
  // Not an ASSERT, because gtest's fatal assertions can be used only in functions that return
  // void.
  EXPECT_EQ(parsed.error, "") << anchorRules;
  PfRuleset& set = pf.anchors["com.apple/test"];
  // An anchor stores printed rule text, not parsed rules, and one source line can become several
  // entries: "port { 53 853 }" is stored as two rules. A verdict then names the one that decided,
  // here in its expanded form.
  for (const auto& r : parsed.rules) set.rules.push_back(formatPfRule(r));
  set.tables = parsed.tables;
  // Runs after the parsed tables are copied, so a table passed by the caller replaces one of the
  // same name declared in the rule text.
  for (const auto& [name, entries] : tables) set.tables[name] = entries;
  return pf;
}

// Builds an outgoing packet from a destination literal. The literal has to be a valid address,
// since the parse result is dereferenced at once. The defaults describe a DNS query over en0.
PfPacket packetTo(const std::string& dst, const std::string& iface = "en0", const std::string& proto = "udp", int port = 53) {
  PfPacket p;
  p.interface = iface;
  p.dst = *parsePfAddress(dst);
  p.src = *parsePfAddress(iface == "lo0" ? (p.dst.family == 4 ? "127.0.0.1" : "::1")
                                         : (p.dst.family == 4 ? "192.168.1.23" : "2001:db8:1::23"));
  p.proto = proto;
  p.dstPort = port;
  return p;
}

// Turns a packet into one from the middle of a connection. A packet straight from packetTo
// satisfies "flags S/SA" as an opening segment does; with ACK alone a TCP packet no longer does,
// while for UDP the flags are not looked at.
PfPacket later(PfPacket p) {
  p.flags = "A";
  return p;
}

struct Judged {
  const char* name;
  const char* rules;
  PfPacket packet;
  bool pass;
  // Left empty when no rule matches and the packet passes by default. The test then expects an
  // empty rule in the verdict and does not look at the anchor.
  const char* deciding = "";  // the rule that decided, as pf prints it
};

void PrintTo(const Judged& j, std::ostream* os) { *os << j.name; }

class PfEvaluation : public testing::TestWithParam<Judged> {};

TEST_P(PfEvaluation, LastMatchWinsQuickEndsIt) {
  const Judged& c = GetParam();
  PfVerdict v = evaluatePf(filterWith(c.rules, {{"exc", {"192.0.2.7", "198.51.100.0/24"}}}), c.packet);
  EXPECT_EQ(v.pass, c.pass);
  EXPECT_EQ(v.rule, c.deciding);
  if (*c.deciding) {
    EXPECT_EQ(v.anchor, "com.apple/test");
  }
}

const char kKill[] =
    "block drop out all\n"
    "pass out quick on lo0 all\n"
    "pass out quick on utun4 all\n"
    "pass out quick on en0 proto udp to 203.0.113.10 port 51820\n"
    "pass out quick on en0 to <exc>\n";

INSTANTIATE_TEST_SUITE_P(
    Packets, PfEvaluation,
    testing::Values(
        Judged{"nothing matches: pass", "block out on en1 all", packetTo("1.1.1.1"), true},
        Judged{"last match wins", "block out all\npass out all", packetTo("1.1.1.1"), true,
               "pass out all flags S/SA keep state"},
        Judged{"last match wins, block", "pass out all\nblock out all", packetTo("1.1.1.1"), false, "block drop out all"},
        Judged{"quick ends it", "block out quick all\npass out all", packetTo("1.1.1.1"), false, "block drop out quick all"},
        Judged{"kill: public address", kKill, packetTo("1.1.1.1"), false, "block drop out all"},
        Judged{"kill: endpoint udp", kKill, packetTo("203.0.113.10", "en0", "udp", 51820), true,
               "pass out quick on en0 inet proto udp from any to 203.0.113.10 port = 51820 keep state"},
        Judged{"kill: endpoint other port", kKill, packetTo("203.0.113.10", "en0", "udp", 53), false, "block drop out all"},
        Judged{"kill: endpoint tcp", kKill, packetTo("203.0.113.10", "en0", "tcp", 51820), false, "block drop out all"},
        Judged{"kill: table host", kKill, packetTo("192.0.2.7", "en0", "tcp", 443), true,
               "pass out quick on en0 from any to <exc> flags S/SA keep state"},
        Judged{"kill: table network", kKill, packetTo("198.51.100.200", "en0", "tcp", 443), true,
               "pass out quick on en0 from any to <exc> flags S/SA keep state"},
        Judged{"kill: table outside", kKill, packetTo("192.0.2.8", "en0", "tcp", 443), false, "block drop out all"},
        Judged{"kill: table on another interface", kKill, packetTo("192.0.2.7", "en1", "tcp", 443), false,
               "block drop out all"},
        Judged{"kill: tunnel", kKill, packetTo("1.1.1.1", "utun4"), true, "pass out quick on utun4 all flags S/SA keep state"},
        Judged{"kill: loopback", kKill, packetTo("127.0.0.1", "lo0"), true, "pass out quick on lo0 all flags S/SA keep state"},
        Judged{"kill: inet6", kKill, packetTo("2001:db8::1"), false, "block drop out all"},
        Judged{"a block without lo0 blocks loopback", "block drop out all", packetTo("127.0.0.1", "lo0"), false,
               "block drop out all"},
        Judged{"set skip in an anchor is ignored", "set skip on lo0\nblock drop out all", packetTo("::1", "lo0"), false,
               "block drop out all"},
        Judged{"inet rule leaves inet6 alone", "block drop out quick inet all", packetTo("2001:db8::1"), true},
        Judged{"inet6 rule", "block drop out quick inet6 all", packetTo("2001:db8::1"), false,
               "block drop out quick inet6 all"},
        Judged{"inet6 network", "block out all\npass out quick to fe80::/10", packetTo("fe80::1"), true,
               "pass out quick inet6 from any to fe80::/10 flags S/SA keep state"},
        Judged{"port list", "block out quick proto udp to any port { 53 853 }", packetTo("9.9.9.9", "en0", "udp", 853), false,
               "block drop out quick proto udp from any to any port = 853"},
        Judged{"port rule skips icmp", "block out quick proto { tcp udp } to any port 53", packetTo("9.9.9.9", "en0", "icmp", 0),
               true},
        Judged{"direction in does not match out", "block in quick all", packetTo("1.1.1.1"), true},
        Judged{"negated interface", "block out quick on ! lo0 all", packetTo("127.0.0.1", "lo0"), true},
        Judged{"negated interface blocks others", "block out quick on ! lo0 all", packetTo("1.1.1.1"), false,
               "block drop out quick on ! lo0 all"},
        Judged{"negated address", "block out quick to ! 10.0.0.0/8", packetTo("10.1.1.1"), true},
        Judged{"source address", "block out quick from 192.168.1.0/24 to any", packetTo("1.1.1.1"), false,
               "block drop out quick inet from 192.168.1.0/24 to any"},
        Judged{"missing table matches nothing", "block out quick to <none>", packetTo("1.1.1.1"), true},
        Judged{"block return", "block return out quick all", packetTo("1.1.1.1"), false, "block return out quick all"},
        // A later TCP segment (ACK, no SYN) fails "flags S/SA": only a rule
        // without flags, or with "flags any", lets it through.
        Judged{"a later segment misses a keep-state rule", "block out all\npass out quick all", later(packetTo("1.1.1.1", "en0", "tcp", 443)),
               false, "block drop out all"},
        Judged{"a later segment meets a stateless rule", "block out all\npass out quick all no state",
               later(packetTo("1.1.1.1", "en0", "tcp", 443)), true, "pass out quick all no state"},
        Judged{"a later segment meets flags any", "block out all\npass out quick proto tcp all flags any keep state",
               later(packetTo("1.1.1.1", "en0", "tcp", 443)), true, "pass out quick proto tcp all flags any keep state"},
        Judged{"flags are a TCP matter", "block out all\npass out quick all", later(packetTo("1.1.1.1", "en0", "udp", 53)), true,
               "pass out quick all flags S/SA keep state"}));

// The rule would block this packet if pf were on, so a pass can come only from pf being off.
TEST(PfEvaluation, DisabledPfPassesEverything) {
  PacketFilter pf = filterWith("block drop out quick all");
  pf.enabled = false;
  pf.plainEnable = false;
  EXPECT_TRUE(evaluatePf(pf, packetTo("1.1.1.1")).pass);
}

TEST(PfEvaluation, AnchorsAreReachedOnlyThroughTheMainRuleset) {
  PacketFilter pf = filterWith("block drop out quick all");
  // Under com.apple: evaluated through anchor "com.apple/*".
  EXPECT_FALSE(evaluatePf(pf, packetTo("1.1.1.1")).pass);
  // Elsewhere nothing points at it.
  pf.anchors["other"] = pf.anchors["com.apple/test"];
  pf.anchors.erase("com.apple/test");
  EXPECT_TRUE(evaluatePf(pf, packetTo("1.1.1.1")).pass);
  // A main ruleset flushed of its anchor point reaches no anchor.
  pf = filterWith("block drop out quick all");
  // Clears the main rules and leaves the anchor in place, so what changes the verdict is the lost
  // way to it and not lost rules.
  pf.main.rules.clear();
  EXPECT_TRUE(evaluatePf(pf, packetTo("1.1.1.1")).pass);
  // A skipped interface is never filtered.
  pf = filterWith("block drop out quick all");
  // Rules and anchor point are intact here. The packet leaves by en0, and being on the skip list
  // is enough to pass it.
  pf.skip = {"en0"};
  EXPECT_TRUE(evaluatePf(pf, packetTo("1.1.1.1")).pass);
}

TEST(PfEvaluation, QuickInOneAnchorEndsEvaluationOfTheOthers) {
  // Children of com.apple are evaluated in the order of their names.
  PacketFilter pf = filterWith("pass out quick all");
  // "com.apple/zz" sorts after "com.apple/test", so its block would have the last word if
  // evaluation ever got there. The quick pass in the first anchor stops it before that.
  pf.anchors["com.apple/zz"].rules = {"block drop out all"};
  EXPECT_TRUE(evaluatePf(pf, packetTo("1.1.1.1")).pass);
  // Without quick the pass is just the latest match so far. Evaluation goes on into zz, whose
  // block matches later and wins: last match counts across anchors, not within each one.
  pf.anchors["com.apple/test"].rules = {"pass out all flags S/SA keep state"};
  PfVerdict v = evaluatePf(pf, packetTo("1.1.1.1"));
  EXPECT_FALSE(v.pass);
  EXPECT_EQ(v.anchor, "com.apple/zz");
}

TEST(PfEvaluation, AnAnchorTableFallsBackToTheMainOne) {
  PacketFilter pf = filterWith("block out all\npass out quick to <shared>");
  pf.main.tables["shared"] = {"192.0.2.0/24"};
  EXPECT_TRUE(evaluatePf(pf, packetTo("192.0.2.9")).pass);
  pf.anchors["com.apple/test"].tables["shared"] = {"10.0.0.1"};
  EXPECT_FALSE(evaluatePf(pf, packetTo("192.0.2.9")).pass);
}

// ---- pfctl ----

const char kAltqLines[] = "No ALTQ support in kernel\nALTQ related functions disabled\n";

// Calls the pfctl tool in process on one Mac, which keeps its state between the runs of a test.
// gtest builds a new fixture for each test, so neither the Mac nor the rule files carry over to
// the next.
class Pfctl : public testing::Test {
 protected:
  // Every run moves the clock on by one second before the call, so a test that reckons with
  // elapsed time has to count its own runs. The pid is fixed because the references record it.
  Outcome run(std::vector<std::string> args, uid_t uid = 0) {
    Call call = rootCall(std::move(args), now_ += 1000);
    call.uid = uid;
    call.pid = 4242;
    return pfctlTool(mac_, call);
  }
  // The counter gives each text its own path, so a test can hold several rule files at once. The
  // stream is a temporary and closes at the end of its statement, which puts the text on disk
  // before the path is returned.
  std::string file(const std::string& text) {
    std::string path = dir_.path() + "/rules" + std::to_string(++files_) + ".conf";
    std::ofstream(path) << text;
    return path;
  }
  // The token -E printed (on standard error, after "pf enabled").
  std::string token(const Outcome& o) {
    auto at = o.err.find("pf enabled\nToken : ");
    EXPECT_NE(at, std::string::npos) << o.err;
    // The expectation above does not stop the function, so this return keeps the offset below from
    // being added to npos.
    if (at == std::string::npos) return "";
    // The length of the marker searched for: 10 for "pf enabled", 1 for the line break and 8 for
    // "Token : ". The token runs from there to the end of its line.
    at += 19;
    return o.err.substr(at, o.err.find('\n', at) - at);
  }

  Mac mac_ = test::scenario("home-wifi");
  test::StateDir dir_;
  // Milliseconds since the epoch; run adds 1000 for each call.
  std::int64_t now_ = 1'700'000'000'000;
  int files_ = 0;
};

TEST_F(Pfctl, EnableReferencesKeepPfOnUntilTheLastIsReleased) {
  Outcome first = run({"-E"});
  EXPECT_EQ(first.status, 0);
  std::string a = token(first);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, std::string(kAltqLines) + "pf enabled\nToken : " + a + "\n");
  Outcome quiet = run({"-q", "-E"});
  EXPECT_EQ(quiet.out + quiet.err, "");
  // With -q the token is not printed at all, so it is read from the state. New references are
  // appended, which makes the last one the newest.
  std::string b = mac_.pf.references.back().token;
  EXPECT_NE(a, b);
  EXPECT_TRUE(mac_.pf.enabled);
  ASSERT_EQ(mac_.pf.references.size(), 2u);
  EXPECT_EQ(mac_.pf.references[0].pid, 4242);
  EXPECT_EQ(mac_.pf.references[0].name, "pfctl");
  EXPECT_NE(run({"-s", "References"}).out.find(b), std::string::npos);

  // Two references are held, so releasing the first leaves one and pf stays on. Releasing the
  // second is what turns it off.
  Outcome ra = run({"-X", a});
  EXPECT_EQ(ra.status, 0);
  EXPECT_EQ(ra.err, std::string(kAltqLines) +
                        "disable request successful. 1 more pf enable reference(s) remaining, pf still enabled.\n");
  EXPECT_TRUE(mac_.pf.enabled);
  // The kernel answers EINVAL for a token it does not hold (it was
  // ESRCH here before, which DIOCSTOPREF never returns).
  Outcome again = run({"-X", a});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, std::string(kAltqLines) + "pfctl: invalid token\n");
  Outcome rb = run({"-X", b});
  EXPECT_EQ(rb.err, std::string(kAltqLines) + "pf disabled\n");
  EXPECT_FALSE(mac_.pf.enabled);
  EXPECT_TRUE(mac_.pf.references.empty());
  // With pf off the answer changes from "invalid token" to "pf not enabled", whatever the token.
  // The message stays under -q, which silences the ALTQ lines but not errors.
  Outcome stopped = run({"-q", "-X", b});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.err, "pfctl: pf not enabled\n");
}

// A plain -e counts as a holder of its own beside the tokens. Releasing the single token therefore
// leaves pf on, and it takes -d to turn it off.
TEST_F(Pfctl, PfEnabledBySomethingElseStaysEnabled) {
  EXPECT_EQ(run({"-q", "-e"}).status, 0);
  std::string t = token(run({"-E"}));
  EXPECT_EQ(run({"-q", "-X", t}).status, 0);
  EXPECT_TRUE(mac_.pf.enabled);
  Outcome twice = run({"-q", "-e"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "pfctl: pf already enabled\n");
  EXPECT_EQ(run({"-q", "-d"}).status, 0);
  EXPECT_FALSE(mac_.pf.enabled);
  EXPECT_EQ(run({"-q", "-d"}).err, "pfctl: pf not enabled\n");
}

// -d drops every reference: a token released after it fails, with "pf not
// enabled" while pf is off (DIOCSTOPREF: ENOENT) and in pfctl's words for
// EINVAL once something enabled pf again.
TEST_F(Pfctl, ATokenOutlivesNoStop) {
  struct Release {
    const char* name;
    // The word "mine" stands for the token, which is not known until the row runs.
    std::vector<std::vector<std::string>> between;  // after -E took the token, before -X of it
    int status;
    const char* err;  // of the -X, after the ALTQ lines
    bool enabled;     // afterwards
  };
  for (const Release& c : std::vector<Release>{
           {"held", {}, 0, "pf disabled\n", false},
           {"after -d", {{"-d"}}, 1, "pfctl: pf not enabled\n", false},
           {"after -d and another -E", {{"-d"}, {"-E"}}, 1, "pfctl: invalid token\n", true},
           {"after -d and -e", {{"-d"}, {"-e"}}, 1, "pfctl: invalid token\n", true},
           {"released before, another held", {{"-E"}, {"-X", "mine"}}, 1, "pfctl: invalid token\n", true},
       }) {
    // Rows must not see each other's references, so each starts from a fresh Mac. In the last row
    // a second -E keeps pf on while the first token is released twice: the second release fails
    // and pf stays enabled.
    mac_ = test::scenario("home-wifi");
    std::string mine = token(run({"-E"}));
    for (auto args : c.between) {
      // The loop variable is a copy, so putting the real token in leaves the table of rows as it
      // was.
      if (args.back() == "mine") args.back() = mine;
      run(args);
    }
    Outcome released = run({"-X", mine});
    EXPECT_EQ(released.status, c.status) << c.name;
    EXPECT_EQ(released.err, std::string(kAltqLines) + c.err) << c.name;
    EXPECT_EQ(mac_.pf.enabled, c.enabled) << c.name;
  }
}

TEST_F(Pfctl, ReferencesNewestFirstOrNoneHeld) {
  Outcome none = run({"-s", "References"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "No pf starter references held\n");
  // The ALTQ lines go to standard error, so standard output holds the listing alone and can be
  // parsed without -q.
  EXPECT_EQ(none.err, kAltqLines);

  std::string older = token(run({"-E"}));
  std::string newer = token(run({"-E"}));
  auto rows = test::lines(run({"-q", "-s", "References"}).out);
  // A title, a header and one row for each of the two references. Fatal, because the rows are
  // indexed below.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "TOKENS:");
  // printf("%-8s %-28s %-24s %-s\n", "PID", "Process Name", "TOKEN", "TIMESTAMP")
  EXPECT_EQ(rows[1], "PID      Process Name                 TOKEN                    TIMESTAMP");
  // The token is searched for with a space on either side, so that it has to fill its column and a
  // longer number that contains it does not count. The listing runs opposite to the order in which
  // the references are stored.
  EXPECT_TRUE(rows[2].starts_with("4242     pfctl ") && rows[2].find(" " + newer + " ") != std::string::npos) << rows[2];
  EXPECT_NE(rows[3].find(" " + older + " "), std::string::npos) << rows[3];

  // A plain -e holds no token.
  run({"-q", "-d"});
  // The -d before this dropped both tokens. Pf is on again now, yet the listing is that of a Mac
  // with no reference.
  run({"-q", "-e"});
  EXPECT_EQ(run({"-q", "-s", "References"}).out, "No pf starter references held\n");
}

// pfctl defines a table without an address list with no addresses
// (PFR_FLAG_ADDRSTOO unset): the kernel keeps what it holds. A list, even
// an empty one, replaces them.
TEST_F(Pfctl, ATableWithoutAListKeepsItsAddressesOverAReload) {
  struct Load {
    const char* table;
    const char* added;  // by -T add before the load, or nullptr
    const char* shown;  // afterwards
  };
  for (const Load& l : std::vector<Load>{
           {"table <exc> persist", nullptr, ""},
           {"table <exc> persist", "192.0.2.7", "   192.0.2.7\n"},
           {"table <exc> persist { 198.51.100.1 }", nullptr, "   198.51.100.1\n"},
           {"table <exc> const persist", "192.0.2.8", "   198.51.100.1\n   192.0.2.8\n"},
           {"table <exc> persist { }", nullptr, ""},
       }) {
    if (l.added) {
      ASSERT_EQ(run({"-q", "-a", "com.apple/quorvane", "-t", "exc", "-T", "add", l.added}).status, 0);
    }
    std::string rules = file(std::string(l.table) + "\npass out quick on en0 to <exc>\n");
    ASSERT_EQ(run({"-q", "-a", "com.apple/quorvane", "-f", rules}).status, 0) << l.table;
    Outcome shown = run({"-q", "-a", "com.apple/quorvane", "-t", "exc", "-T", "show"});
    EXPECT_EQ(shown.status, 0) << l.table;
    EXPECT_EQ(shown.out, l.shown) << l.table;
  }
}

TEST_F(Pfctl, StatusLineAsOnARealMac) {
  std::string real = fixture("pfctl-s-info-status-1.txt");
  Outcome o = run({"-s", "info"});
  EXPECT_EQ(o.err, fixture("pfctl-altq-1.stderr.txt"));
  EXPECT_TRUE(o.out.starts_with(real)) << o.out;
  run({"-q", "-E"});
  // 3,723 seconds are 1 hour, 2 minutes and 3 seconds. The status run adds its own second, which
  // gives the 01:02:04 expected below.
  now_ += 3'723'000;
  std::string enabled = run({"-q", "-s", "info"}).out;
  EXPECT_EQ(enabled.substr(0, enabled.find('\n')), "Status: Enabled for 0 days 01:02:04           Debug: Urgent");
}

TEST_F(Pfctl, ALoadIsWholeOrNothing) {
  std::string good = file("table <exc> persist { 192.0.2.7 }\nblock drop out all\npass out quick on lo0 all\n");
  Outcome o = run({"-a", "com.apple/quorvane", "-f", good});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, kAltqLines);
  // A full copy of the Mac after the good load. The refused load and the -n run are both measured
  // against it.
  const Mac loaded = mac_;
  EXPECT_EQ(run({"-q", "-a", "com.apple/quorvane", "-s", "rules"}).out,
            "block drop out all\npass out quick on lo0 all flags S/SA keep state\n");

  // The first two lines are valid and the fault is on the third. A loader that applied rules as it
  // read them would leave traces here.
  std::string bad = file("block drop out all\npass out quick on lo0 all\npass out to example.com\n");
  Outcome refused = run({"-a", "com.apple/quorvane", "-f", bad});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, std::string(kAltqLines) + bad + ":3: no IP address found for example.com\n" +
                             "pfctl: Syntax error in config file: pf rules not loaded\n");
  // Compares the state as lines of text, so a mismatch shows which rule, table or setting moved.
  EXPECT_EQ(networkLines(mac_), networkLines(loaded));

  // -n parses only.
  std::string other = file("pass out all\n");
  EXPECT_EQ(run({"-n", "-a", "com.apple/quorvane", "-f", other}).status, 0);
  EXPECT_EQ(networkLines(mac_), networkLines(loaded));
  // Under -q the ALTQ lines are gone but the reason for the failure is still printed.
  Outcome missing = run({"-q", "-a", "com.apple/quorvane", "-f", dir_.path() + "/none"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "pfctl: " + dir_.path() + "/none: No such file or directory\n");

  // Flushing the anchor puts pf back as it was.
  Outcome flushed = run({"-a", "com.apple/quorvane", "-F", "all"});
  // The one table counted is exc, declared in the good file. Once its rules and tables are gone
  // the anchor itself no longer exists, so asking for its rules below fails instead of listing
  // nothing.
  EXPECT_EQ(flushed.err, std::string(kAltqLines) + "rules cleared\nnat cleared\n1 tables deleted.\n");
  EXPECT_EQ(networkLines(mac_), networkLines(test::scenario("home-wifi")));
  Outcome gone = run({"-q", "-a", "com.apple/quorvane", "-s", "rules"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "pfctl: DIOCGETRULES: Invalid argument\n");
}

TEST_F(Pfctl, OtherAnchorsAndTheMainRulesetAreLeftAlone) {
  // Written straight into the state, as if another program had loaded it. It has to outlive
  // everything done to the neighbouring anchor.
  mac_.pf.anchors["com.apple/250.ApplicationFirewall"].rules = {"block drop in quick proto tcp from any to any port = 22"};
  run({"-q", "-a", "com.apple/quorvane", "-f", file("block drop out all\n")});
  run({"-q", "-a", "com.apple/quorvane", "-t", "exc", "-T", "add", "192.0.2.1"});
  // Lists the children of com.apple by full name, in name order. The rules and the table loaded
  // above went into the same anchor, so it appears once.
  EXPECT_EQ(run({"-q", "-a", "com.apple", "-s", "Anchors"}).out,
            "  com.apple/250.ApplicationFirewall\n  com.apple/quorvane\n");
  run({"-q", "-a", "com.apple/quorvane", "-F", "all"});
  EXPECT_EQ(mac_.pf.anchors.size(), 1u);
  EXPECT_EQ(mac_.pf.main.rules, defaultMainRuleset().rules);
  // The main ruleset holds five anchor points, but this listing shows just the scrub and filter
  // ones. The nat, rdr and dummynet anchors are left out.
  EXPECT_EQ(run({"-s", "rules"}).out, "scrub-anchor \"com.apple/*\" all fragment reassemble\nanchor \"com.apple/*\" all\n");
  // Another program's main ruleset replaces the anchor point; the Mac's own
  // /etc/pf.conf brings it back and leaves the anchors as they are.
  run({"-q", "-a", "com.apple/quorvane", "-f", file("block drop out all\n")});
  // A load without -a replaces the main ruleset as a whole. The anchor keeps its rules meanwhile
  // but cannot be reached, until the reload of /etc/pf.conf restores the way to it.
  ASSERT_EQ(run({"-q", "-f", file("pass out all\n")}).status, 0);
  EXPECT_EQ(run({"-s", "rules"}).out, "pass out all flags S/SA keep state\n");
  ASSERT_EQ(run({"-q", "-f", "/etc/pf.conf"}).status, 0);
  EXPECT_EQ(mac_.pf.main.rules, defaultMainRuleset().rules);
  EXPECT_EQ(run({"-q", "-a", "com.apple/quorvane", "-s", "rules"}).out, "block drop out all\n");
}

TEST_F(Pfctl, TablesOfAnAnchor) {
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string shown;  // -T show afterwards
  };
  std::string list = file("# exceptions\n198.51.100.7 192.0.2.0/24\n198.51.100.7\n");
  std::vector<Step> steps = {
      {{"-T", "show"}, 1, "pfctl: Table does not exist.\n", ""},
      {{"-T", "add", "192.0.2.1", "192.0.2.2"}, 0, "1 table created.\n2/2 addresses added.\n", "   192.0.2.1\n   192.0.2.2\n"},
      {{"-T", "add", "192.0.2.2", "2001:db8::1"}, 0, "1/2 addresses added.\n", "   192.0.2.1\n   192.0.2.2\n   2001:db8::1\n"},
      {{"-T", "delete", "192.0.2.1", "10.0.0.1"}, 0, "1/2 addresses deleted.\n", "   192.0.2.2\n   2001:db8::1\n"},
      {{"-T", "replace", "-f", list}, 0, "2 addresses added.\n2 addresses deleted.\n", "   198.51.100.7\n   192.0.2.0/24\n"},
      {{"-T", "replace", "192.0.2.0/24", "198.51.100.7"}, 0, "no changes.\n", "   192.0.2.0/24\n   198.51.100.7\n"},
      {{"-T", "add", "192.0.2.x"}, 1, "no IP address found for 192.0.2.x\n", "   192.0.2.0/24\n   198.51.100.7\n"},
      {{"-T", "flush"}, 0, "2 addresses deleted.\n", ""},
      {{"-T", "kill"}, 0, "1 table deleted.\n", ""},
  };
  for (const auto& s : steps) {
    std::vector<std::string> args = {"-a", "com.apple/quorvane", "-t", "exc"};
    args.insert(args.end(), s.args.begin(), s.args.end());
    Outcome o = run(args);
    EXPECT_EQ(o.status, s.status) << s.args[1];
    EXPECT_EQ(o.err, kAltqLines + s.err) << s.args[1];
    // A separate quiet show after each step. An empty table and a missing one both print nothing
    // here; the first step and the kill are told apart from the flush by their messages.
    EXPECT_EQ(run({"-q", "-a", "com.apple/quorvane", "-t", "exc", "-T", "show"}).out, s.shown) << s.args[1];
  }
  // Killing the last table of an anchor without rules removes the anchor too.
  EXPECT_TRUE(mac_.pf.anchors.empty());
}

TEST_F(Pfctl, RefusalsAndUsage) {
  struct Refusal {
    std::vector<std::string> args;
    uid_t uid;
    std::string err;
  };
  // Just the start of the usage text; the checks compare prefixes, so whatever follows it is not
  // pinned.
  std::string usage = "usage: pfctl [-AdeghmNnOPqRrvz]";
  for (const auto& r : std::vector<Refusal>{
           {{"-s", "rules"}, 501, "pfctl: /dev/pf: Permission denied\n"},
           {{"-E"}, 501, "pfctl: /dev/pf: Permission denied\n"},
           {{"-y"}, 0, "pfctl: illegal option -- y\n" + usage},
           {{"-a"}, 0, "pfctl: option requires an argument -- a\n" + usage},
           {{"-s", "bogus"}, 0, "pfctl: Unknown show modifier 'bogus'\n" + usage},
           {{"-F", "x"}, 0, "pfctl: Unknown flush modifier 'x'\n" + usage},
           {{"-t", "exc", "-T", "bogus"}, 0, usage},
           {{"extra"}, 0, usage},
           {{"-t", "exc"}, 0, usage},
           {{"-X", "12ab"}, 0, "pfctl: Invalid token value '12ab'\n" + usage},
           {{"-q", "-a", "_private", "-F", "rules"}, 0,
            "pfctl: anchor names beginning with '_' cannot be modified from the command line\n"},
       }) {
    Outcome o = run(r.args, r.uid);
    EXPECT_EQ(o.status, 1) << r.args[0];
    // Accepts the message with or without the ALTQ lines before it, since it depends on the kind
    // of refusal whether they come first.
    EXPECT_TRUE(o.err.starts_with(r.err) || o.err.starts_with(std::string(kAltqLines) + r.err)) << o.err;
    // A usage error has to be found before pfctl prints the ALTQ lines, so these must be absent
    // from the whole output and not just from its start.
    if (r.err.find("usage") != std::string::npos) {
      EXPECT_EQ(o.err.find("ALTQ"), std::string::npos) << o.err;
    }
  }
  // None of the refused calls may have touched the state, including those that name a table, an
  // anchor or a token.
  EXPECT_EQ(networkLines(mac_), networkLines(test::scenario("home-wifi")));
}

TEST_F(Pfctl, CombinedFlagsAndTheMainRuleset) {
  // -qf loads the main ruleset; its options apply there.
  EXPECT_EQ(run({"-qf", file("set skip on lo0\nanchor \"com.apple/*\"\nblock drop out all\n")}).status, 0);
  // In an anchor the same "set skip" line is ignored. Here it takes effect, and it is kept apart
  // from the rules, so the listing below does not show it.
  EXPECT_EQ(mac_.pf.skip, std::vector<std::string>{"lo0"});
  // The value may be joined to its flag and shortened: "-sr" asks for the rules.
  EXPECT_EQ(run({"-sr"}).out, "anchor \"com.apple/*\" all\nblock drop out all\n");
}

// ---- the state ----

TEST(PfState, SurvivesItsJsonAndRefusesRulesPfWouldNot) {
  Mac mac = test::scenario("home-wifi");
  mac.pf = filterWith("block drop out all\npass out quick on lo0 all", {{"exc", {"192.0.2.7"}}});
  mac.pf.references.push_back({"123", 7, "pfctl", 5});
  // Leaves the reference as the one thing that keeps pf on. The case below that sets enabled to
  // false then contradicts a reference still held.
  mac.pf.plainEnable = false;
  Mac back = macFromJson(toJson(mac));
  EXPECT_EQ(networkLines(back), networkLines(mac));
  EXPECT_EQ(back.pf.references[0].token, "123");

  // Each call starts from JSON that is known to load and changes one value, so the exception can
  // be due to that value alone. The pointer also creates a key that is not there, which is how the
  // unknown "bogus" gets in.
  auto refused = [&](const char* pointer, nlohmann::json value) {
    nlohmann::json j = toJson(mac);
    j[nlohmann::json::json_pointer(pointer)] = value;
    EXPECT_THROW(macFromJson(j), std::runtime_error) << pointer;
  };
  // In a JSON pointer "~1" stands for a slash, so this addresses the anchor "com.apple/test".
  refused("/pf/anchors/com.apple~1test/rules/0", "block out to example.com");
  refused("/pf/anchors/com.apple~1test/rules/0", "block out all");  // not as pf prints it
  refused("/pf/anchors/com.apple~1test/tables/exc/0", "not an address");
  refused("/pf/enabled", false);
  refused("/pf/bogus", 1);
}

TEST(PfState, TheDiffShowsEveryChangeOfPf) {
  Mac before = test::scenario("home-wifi");
  Mac after = before;
  // Changes nothing but pf, so any further line in the diff would be a false report. Pf is on
  // through plainEnable without a reference, hence the "(pfctl -e)" in the expected line.
  after.pf = filterWith("block drop out all", {{"exc", {"192.0.2.7"}}});
  auto diff = networkDiff(before, after);
  std::vector<std::string> expected = {"- pf disabled", "+ pf anchor \"com.apple/test\" rule 1: block drop out all",
                                       "+ pf anchor \"com.apple/test\" table <exc> 192.0.2.7",
                                       "+ pf enabled (pfctl -e)"};
  EXPECT_EQ(diff, expected);
}

// ---- the program ----

TEST(PfctlProgram, StateCallLogProbeAndDiffSeeEveryRun) {
  test::StateDir dir;
  loadScenario(dir.path(), test::scenario("home-wifi"));
  std::string rules = dir.path() + "/kill.conf";
  std::ofstream(rules) << "block drop out all\npass out quick on lo0 all\n";
  // Each call runs a program of its own. What one run changes reaches the next through the state
  // directory, which the in-process tests above do not exercise.
  auto run = [&](const std::string& tool, std::vector<std::string> args) { return test::runBinary(dir.path(), tool, args); };

  EXPECT_EQ(run("pfctl", {"-q", "-a", "com.apple/quorvane", "-f", rules}).status, 0);
  Outcome enabled = run("pfctl", {"-E"});
  ASSERT_EQ(enabled.status, 0);
  EXPECT_EQ(enabled.out, "");
  ASSERT_TRUE(enabled.err.starts_with(std::string(kAltqLines) + "pf enabled\nToken : ")) << enabled.err;
  // Skips the ALTQ lines and the same 19 characters of marker as the fixture's helper. The rest is
  // the token and a line break, which is then removed.
  std::string token = enabled.err.substr(std::strlen(kAltqLines) + 19);
  token.pop_back();

  Outcome probed = run("simmac-ctl", {"probe", "1.1.1.1", "--proto", "tcp", "--port", "443"});
  ASSERT_EQ(probed.status, 0) << probed.err;
  nlohmann::json answer = nlohmann::json::parse(probed.out);
  EXPECT_EQ(answer["interface"], "en0");
  EXPECT_EQ(answer["filter"], "block drop");
  EXPECT_EQ(answer["leaves"], false);
  EXPECT_EQ(nlohmann::json::parse(run("simmac-ctl", {"probe", "127.0.0.1"}).out)["delivered"], true);
  // A port has no meaning for ICMP, so the command is refused with status 2 before there is
  // anything to probe.
  EXPECT_EQ(run("simmac-ctl", {"probe", "1.1.1.1", "--proto", "icmp", "--port", "1"}).status, 2);

  Outcome pf = run("simmac-ctl", {"get", "/pf/anchors/com.apple~1quorvane/rules"});
  EXPECT_EQ(nlohmann::json::parse(pf.out),
            (nlohmann::json{"block drop out all", "pass out quick on lo0 all flags S/SA keep state"}));
  Outcome diff = run("simmac-ctl", {"diff"});
  // The diff command exits with 1 when there are differences and 0 when there are none. The later
  // diff relies on that to show that flushing and releasing the token undid everything.
  EXPECT_EQ(diff.status, 1);
  EXPECT_NE(diff.out.find("+ pf anchor \"com.apple/quorvane\" rule 1: block drop out all"), std::string::npos) << diff.out;

  EXPECT_EQ(run("pfctl", {"-q", "-a", "com.apple/quorvane", "-F", "all"}).status, 0);
  EXPECT_EQ(run("pfctl", {"-q", "-X", token}).status, 0);
  EXPECT_EQ(run("simmac-ctl", {"diff"}).status, 0);
  // Fails on purpose: the token is already released. It gives the log one failed call to record.
  EXPECT_EQ(run("pfctl", {"-q", "-X", token}).status, 1);

  nlohmann::json calls = readCalls(dir.path());
  std::vector<int> statuses;
  for (const auto& c : calls)
    if (c["tool"] == "pfctl") statuses.push_back(c["status"]);
  // Five pfctl runs in order: the load, -E, the flush, the release and the second release that
  // fails. Runs of the other tool are filtered out.
  EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 0, 1}));
  // The recorded arguments do not include the program's name.
  EXPECT_EQ(calls.back()["argv"], (nlohmann::json{"-q", "-X", token}));
}

TEST(PfctlProgram, ARebootForgetsWhatWasLoadedAndEnabled) {
  test::StateDir dir;
  loadScenario(dir.path(), test::scenario("home-wifi"));
  auto run = [&](const std::string& tool, std::vector<std::string> args) { return test::runBinary(dir.path(), tool, args); };
  // Creates both the anchor and the table. With the reference taken next, the Mac differs from its
  // scenario in two ways that the reboot has to clear.
  ASSERT_EQ(run("pfctl", {"-q", "-a", "com.apple/quorvane", "-t", "exc", "-T", "add", "192.0.2.7"}).status, 0);
  ASSERT_EQ(run("pfctl", {"-q", "-E"}).status, 0);
  EXPECT_EQ(run("simmac-ctl", {"diff"}).status, 1);
  EXPECT_EQ(run("simmac-ctl", {"reboot"}).status, 0);
  EXPECT_EQ(run("simmac-ctl", {"diff"}).status, 0) << run("simmac-ctl", {"diff"}).out;
  // The diff could miss a change in how status is shown, so the printed line is checked too: it is
  // again that of a Mac where pf is off. The fixture lacks the closing line break, which is added
  // here.
  EXPECT_EQ(run("pfctl", {"-q", "-s", "info"}).out, fixture("pfctl-s-info-status-1.txt") + "\n");
}

}  // namespace
}  // namespace simmac
