/*
 * Runs the profile parser over real files in a temporary folder, and checks readKey and AWGConfig
 * as well. Most inputs are kValid, a profile that passes all checks, with one line changed by
 * edit, so the expected result follows from that change. TempDir::write puts the text on disk with
 * a chosen mode, and ParseProfile reads it back from the path it returns. Error messages are
 * compared as whole strings, which fixes their wording and also the order of the checks, because
 * the parser reports the first fault it meets.
 */
#include "shared/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv {
namespace {

// 44 characters with one "=" at the end: 44 / 4 * 3 - 1 = 32 bytes, the length readKey demands.
// kPub has the same shape and also contains a "+", so the part of the alphabet beyond letters and
// digits is covered too.
constexpr char kPriv[] = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
constexpr char kPub[] = "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM=";
// A fragment of the private key long enough to spot it in any text.
constexpr char kPrivFragment[] = "AQIDBAUGBwgJCgsM";

// Several values sit right on a limit: MTU 1420 is the largest accepted, H1 = 5 the smallest, and
// the two tunnel addresses differ inside one /24. S1-S4 and HeaderProtectionKey are left out,
// since their zero and empty defaults pass. [Peer] must stay the last section: cases that append a
// line to kValid count on it landing there.
const std::string kValid = std::string("[Interface]\n") +
                           "PrivateKey = " + kPriv + "\n"
                           "Address = 10.8.0.2/32\n"
                           "DNS = 10.8.0.1\n"
                           "ServerAddress = 10.8.0.1\n"
                           "MTU = 1420\n"
                           "H1 = 5\n"
                           "H2 = 6\n"
                           "H3 = 7\n"
                           "H4 = 8\n"
                           "[Peer]\n"
                           "PublicKey = " + kPub + "\n"
                           "Endpoint = 203.0.113.10:51820\n"
                           "AllowedIPs = 0.0.0.0/0\n"
                           "PersistentKeepalive = 25\n";

// kValid with the first line that starts with `from` replaced by `to` (which
// may hold several lines, or be empty to drop the line).
std::string edit(const std::string& from, const std::string& to, std::string text = kValid) {
  // The search below looks for a line end followed by `from`, so that "Address" does not hit the
  // "ServerAddress" line. The first line has no line end before it and needs this test of its own.
  const bool first = text.starts_with(from);
  std::size_t at = first ? 0 : text.find("\n" + from);
  // Marks the running test as failed but lets it go on with the text unchanged; the fatal ASSERT
  // macros cannot be used in a function that returns a value.
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line " << from;
    return text;
  }
  if (!first) ++at;  // past the line end found before the line
  // The line is cut together with its line end, so an empty `to` leaves no blank line behind. The
  // text must therefore end with "\n", as all texts edited here do.
  auto end = text.find('\n', at);
  text.replace(at, end + 1 - at, to.empty() ? "" : to + "\n");
  return text;
}

// Owns a folder for the length of one test. The destructor deletes it with everything in it, so
// paths from write() are good only while the object lives.
class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the X characters in place, so this has to be a writable array and not a
    // pointer to a literal. The returned pointer leads into the same array, hence the copy into
    // path_.
    char tmpl[] = "/tmp/qv-profile-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (d == nullptr) std::abort();
    path_ = d;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Writing an existing name replaces its contents, which lets a loop reuse one file. The default
  // mode is one the parser accepts, so only tests about permissions need to pass another.
  std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) const {
    std::string p = path_ + "/" + name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // mode is set and before the parser opens the file. Setting the mode last also allows
    // read-only modes such as 0400, and makes the result independent of the umask.
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string path_;
};

// One input file and its outcome. The name is only for the failure trace; error is the complete
// message, not a part of it.
struct ProfileCase {
  const char* name;
  std::string text;
  std::string error;  // empty: accepted
};

// The expected messages are written out again here because the parser builds them from literals of
// its own. A change of wording there has to be repeated here.
const std::string kS = "S1-S4 и HeaderProtectionKey отключены: тест передачи пакетов upstream 3.1 не проходит";
// Shared by three faults: a line without "=", a key before any known header, and a key that does
// not look like a name.
const std::string kBadLine = "неверная строка профиля";
const std::string kAddr = "Address должен быть IPv4 /32";
// Covers both an address equal to Address and one outside its /24.
const std::string kServer = "ServerAddress должен быть другим адресом в той же /24";
const std::string kMTU = "MTU вне диапазона 1280-1420";
// One message for either key. Their values are checked line by line, so the final check only asks
// whether both were seen.
const std::string kMissing = "отсутствуют AllowedIPs или PersistentKeepalive";

// Faults of single lines are reported before the final checks, whatever else is wrong in the file.
// Numbers can fail at either stage: 9223372036854775808 does not fit a signed 64-bit value and
// fails as its line is read, while -9223372036854775808 fits and is refused later by the MTU
// range.
TEST(ParseProfile, LinesAndValues) {
  // In "H 5 5 1 2" the inner edits drop the H2-H4 lines and the outer one writes all four in place
  // of H1. The repeated 5 is found at the second value, before the third, 1, is compared with 4,
  // so the message is about distinct values. "33 digits" is one past the 32 bytes that are still
  // quoted, so only its length is named.
  const std::vector<ProfileCase> cases = {
      {"valid", kValid, ""},
      {"crlf and no final line end", [] {
         // Every "\n" becomes "\r\n", then the last two characters are cut, leaving the final line
         // without an end. The case passes only if the "\r" left by splitting at "\n" is trimmed
         // off each line.
         std::string t;
         for (char c : kValid) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return t.substr(0, t.size() - 2);
       }(), ""},
      {"blanks, tabs and comments", "# profile\n\n\t" + edit("DNS", "  DNS\t=\t10.8.0.1  \n   # dns above"), ""},
      {"header repeated", edit("MTU", "") + "[Interface]\nMTU = 1420\n", ""},
      {"empty file", "", "PrivateKey: ожидается ключ base64 из 32 байт"},
      {"key before any header", "MTU = 1420\n" + kValid, kBadLine},
      {"lower-case header", edit("[Interface]", "[interface]"), kBadLine},
      {"byte-order mark", "\xEF\xBB\xBF" + kValid, kBadLine},
      {"line without =", edit("MTU", "MTU 1420"), kBadLine},
      {"DNS twice", edit("DNS", "DNS = 10.8.0.1\nDNS = 10.8.0.1"), "повтор параметра DNS"},
      {"DNS in Peer", kValid + "DNS = 10.8.0.1\n", "неподдерживаемый параметр DNS"},
      {"unknown key", edit("MTU", "Table = off"), "неподдерживаемый параметр Table"},
      {"key case matters", edit("MTU", "mtu = 1420"), "неподдерживаемый параметр mtu"},
      {"# inside a value", edit("DNS", "DNS = 10.8.0.1 # inside"), "DNS должен быть IPv4"},
      {"AllowedIPs with IPv6", edit("AllowedIPs", "AllowedIPs = 0.0.0.0/0, ::/0"),
       "поддерживается только полный IPv4-туннель"},
      {"keepalive 025", edit("PersistentKeepalive", "PersistentKeepalive = 025"), "PersistentKeepalive должен быть 25"},
      {"S1 0", edit("MTU", "MTU = 1420\nS1 = 0\nS4 = -0"), ""},
      {"S1 5", edit("MTU", "MTU = 1420\nS1 = 5"), kS},
      {"S4 -1", edit("MTU", "MTU = 1420\nS4 = -1"), kS},
      {"empty HeaderProtectionKey", edit("MTU", "MTU = 1420\nHeaderProtectionKey ="), ""},
      {"HeaderProtectionKey set", edit("MTU", "MTU = 1420\nHeaderProtectionKey = abc"), kS},
      {"MTU 1280", edit("MTU", "MTU = 1280"), ""},
      {"MTU +1420", edit("MTU", "MTU = +1420"), ""},
      {"MTU 1279", edit("MTU", "MTU = 1279"), kMTU},
      {"MTU 1421", edit("MTU", "MTU = 1421"), kMTU},
      {"MTU absent", edit("MTU", ""), kMTU},
      {"MTU lowest int64", edit("MTU", "MTU = -9223372036854775808"), kMTU},
      {"MTU not a number", edit("MTU", "MTU = 12a"), "неверное значение MTU: parsing \"12a\": invalid syntax"},
      {"MTU empty", edit("MTU", "MTU ="), "неверное значение MTU: parsing \"\": invalid syntax"},
      {"MTU sign only", edit("MTU", "MTU = -"), "неверное значение MTU: parsing \"-\": invalid syntax"},
      {"MTU above int64", edit("MTU", "MTU = 9223372036854775808"),
       "неверное значение MTU: parsing \"9223372036854775808\": value out of range"},
      {"S2 above uint64", edit("MTU", "MTU = 1420\nS2 = 99999999999999999999"),
       "неверное значение S2: parsing \"99999999999999999999\": value out of range"},
      {"H1 above uint32", edit("H1", "H1 = 4294967296"),
       "неверное значение H1: parsing \"4294967296\": value out of range"},
      {"H1 with sign", edit("H1", "H1 = +5"), "неверное значение H1: parsing \"+5\": invalid syntax"},
      // A key pasted into a number's line is never shown.
      {"key as MTU", edit("MTU", "MTU = AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA="),
       "неверное значение MTU: parsing a 44-byte value: invalid syntax"},
      {"33 digits", edit("MTU", "MTU = 123456789012345678901234567890123"),
       "неверное значение MTU: parsing a 33-byte value: value out of range"},
      {"H4 largest", edit("H4", "H4 = 4294967295"), ""},
      {"H 5 5 1 2", edit("H1", "H1 = 5\nH2 = 5\nH3 = 1\nH4 = 2", edit("H2", "", edit("H3", "", edit("H4", "")))),
       "H1-H4 должны быть различными"},
      {"H4 is 4", edit("H4", "H4 = 4"), "H1-H4 должны быть больше 4"},
      {"H3 absent", edit("H3", ""), "H1-H4 должны быть больше 4"},
      {"Address /24", edit("Address", "Address = 10.8.0.2/24"), kAddr},
      {"Address without prefix", edit("Address", "Address = 10.8.0.2"), kAddr},
      {"Address mapped IPv6", edit("Address", "Address = ::ffff:10.8.0.2/128"), kAddr},
      {"DNS leading zero", edit("DNS", "DNS = 10.8.0.01"), "DNS должен быть IPv4"},
      {"DNS two servers", edit("DNS", "DNS = 10.8.0.1, 1.1.1.1"), "DNS должен быть IPv4"},
      {"DNS mapped IPv6", edit("DNS", "DNS = ::ffff:10.8.0.1"), ""},
      {"ServerAddress IPv6", edit("ServerAddress", "ServerAddress = fd00::1"), "ServerAddress должен быть IPv4"},
      {"ServerAddress same as Address", edit("ServerAddress", "ServerAddress = 10.8.0.2"), kServer},
      {"ServerAddress other /24", edit("ServerAddress", "ServerAddress = 10.8.1.1"), kServer},
      {"Endpoint without port", edit("Endpoint", "Endpoint = 203.0.113.10"), "Endpoint должен быть IPv4:port"},
      {"Endpoint name", edit("Endpoint", "Endpoint = vpn.example:51820"), "Endpoint должен быть IPv4:port"},
      {"Endpoint IPv6", edit("Endpoint", "Endpoint = [2001:db8::1]:51820"), "Endpoint должен быть IPv4:port"},
      {"Endpoint bracketed IPv4", edit("Endpoint", "Endpoint = [203.0.113.10]:51820"), ""},
      {"port 65535", edit("Endpoint", "Endpoint = 203.0.113.10:65535"), ""},
      {"port 0", edit("Endpoint", "Endpoint = 203.0.113.10:0"), "неверный порт"},
      {"port 65536", edit("Endpoint", "Endpoint = 203.0.113.10:65536"), "неверный порт"},
      {"port empty", edit("Endpoint", "Endpoint = 203.0.113.10:"), "неверный порт"},
      {"port signed", edit("Endpoint", "Endpoint = 203.0.113.10:+80"), "неверный порт"},
      {"no AllowedIPs", edit("AllowedIPs", ""), kMissing},
      {"no PersistentKeepalive", edit("PersistentKeepalive", ""), kMissing},
      {"short PrivateKey", edit("PrivateKey", "PrivateKey = AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw=="),
       "PrivateKey: ожидается ключ base64 из 32 байт"},
      {"bad PublicKey", edit("PublicKey", "PublicKey = not-a-key"), "PublicKey: ожидается ключ base64 из 32 байт"},
      // Lines that carry key material where a key name belongs: the
      // message must not repeat them.
      {"key pasted on its own line", edit("MTU", std::string("MTU = 1420\n") + kPriv), kBadLine},
      {"key line without separator", edit("PrivateKey", std::string("PrivateKey ") + kPriv), kBadLine},
      {"PrivateKey in Peer", kValid + "PrivateKey = " + kPriv + "\n", "неподдерживаемый параметр PrivateKey"},
  };
  // All cases share one folder and one file name; each write replaces the file of the case before.
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    auto r = ParseProfile(dir.write("profile.conf", c.text), p);
    if (c.error.empty()) {
      // The message after << is evaluated only when the expectation fails, so error() is not
      // called on a result that holds no error.
      EXPECT_TRUE(r.has_value()) << r.error().text();
    } else {
      // Fatal on purpose: if a bad file is accepted there is no error to read below. The cases
      // after it then do not run.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
      // Still catches a leak if someone updates an expected message to match output that quotes
      // the key. The fragment is the first 16 characters, so a key cut short in a message is found
      // as well.
      EXPECT_EQ(r.error().text().find(kPrivFragment), std::string::npos);
    }
  }
}

// The outer message names the key, and the number parser's own error stays reachable as its cause.
// For 4294967296 the parser holds 429496729 before the last digit 6; (4294967295 - 6) / 10 is
// 429496728, which is less, so the value is out of range. With a last digit 5 the bound is
// 429496729 and the number fits.
TEST(ParseProfile, NumberFaultKeepsParserCause) {
  TempDir dir;
  Profile p;
  auto r = ParseProfile(dir.write("p", edit("H2", "H2 = 4294967296")), p);
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->text(), "parsing \"4294967296\": value out of range");
}

// The final checks take the values apart but do not rewrite them. The brackets around the
// endpoint's address therefore survive, and AWGConfig later writes the same text.
TEST(ParseProfile, StoresFieldsAsWritten) {
  TempDir dir;
  Profile p;
  ASSERT_TRUE(ParseProfile(dir.write("p", edit("Endpoint", "Endpoint = [203.0.113.10]:51820")), p));
  EXPECT_EQ(p.PrivateKey, kPriv);  // the split at the first "=" keeps the padding
  EXPECT_EQ(p.ServerPublicKey, kPub);
  EXPECT_EQ(p.Address, "10.8.0.2/32");
  EXPECT_EQ(p.DNS, "10.8.0.1");
  EXPECT_EQ(p.ServerAddress, "10.8.0.1");
  EXPECT_EQ(p.Endpoint, "[203.0.113.10]:51820");
  EXPECT_EQ(p.MTU, 1420);
  // The extra parentheses keep the commas inside the braces from being taken as separators between
  // macro arguments.
  EXPECT_EQ((std::vector<std::uint32_t>{p.H1, p.H2, p.H3, p.H4}), (std::vector<std::uint32_t>{5, 6, 7, 8}));
}

TEST(ParseProfile, ReadingStopsAtTheFirstFaultKeepingWhatWasRead) {
  TempDir dir;
  Profile p;
  // The file's own Endpoint line comes after the repeated MTU and is never reached, so only the
  // reset at the start of ParseProfile can clear this value.
  p.Endpoint = "stale";
  auto r = ParseProfile(dir.write("p", edit("MTU", "MTU = 1420\nMTU = 1400")), p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "повтор параметра MTU");
  EXPECT_EQ(p.Address, "10.8.0.2/32");
  // The repeat is refused before its value is stored, so the first MTU stays.
  EXPECT_EQ(p.MTU, 1420);
  EXPECT_EQ(p.Endpoint, "");  // nothing of an earlier record survives
}

// A file with every fault of the final checks reports them one at a time in
// their fixed order as each is mended.
TEST(ParseProfile, FinalChecksInOrder) {
  // A step first expects its error from the current text, then replaces the line starting with
  // `from` by `to`. The edits add up from step to step.
  struct Step {
    std::string from, to, error;  // error expected before the edit is made
  };
  // Keep this in the order of the parser's final checks. Some edits mend one fault and plant the
  // next: ServerAddress becomes an IPv4 address in another /24 before the right one, Endpoint
  // gains port 0 before a real port, and H1 goes from 4 to 6, which repeats H2, before it becomes
  // 5.
  const std::vector<Step> steps = {
      {"PrivateKey", std::string("PrivateKey = ") + kPriv, "PrivateKey: ожидается ключ base64 из 32 байт"},
      {"PublicKey", std::string("PublicKey = ") + kPub, "PublicKey: ожидается ключ base64 из 32 байт"},
      {"S1", "S1 = 0", kS},
      {"Address", "Address = 10.8.0.2/32", kAddr},
      {"DNS", "DNS = 10.8.0.1", "DNS должен быть IPv4"},
      {"ServerAddress", "ServerAddress = 10.8.1.1", "ServerAddress должен быть IPv4"},
      {"ServerAddress", "ServerAddress = 10.8.0.1", kServer},
      {"Endpoint", "Endpoint = 203.0.113.10:0", "Endpoint должен быть IPv4:port"},
      {"Endpoint", "Endpoint = 203.0.113.10:51820", "неверный порт"},
      {"MTU", "MTU = 1420", kMTU},
      {"H1", "H1 = 6", "H1-H4 должны быть больше 4"},
      {"H1", "H1 = 5", "H1-H4 должны быть различными"},
      {"[Peer]", "[Peer]\nPersistentKeepalive = 25", kMissing},
  };
  // Each line must be acceptable by itself, such as S1 = 5 or H1 = 4, because a fault found while
  // reading lines would hide the final checks. PersistentKeepalive is absent, which is the last
  // fault to show.
  std::string text =
      "[Interface]\nPrivateKey = x\nAddress = 10.8.0.2/24\nDNS = dns\nServerAddress = server\nMTU = 1\n"
      "S1 = 5\nH1 = 4\nH2 = 6\nH3 = 7\nH4 = 8\n[Peer]\nPublicKey = y\nEndpoint = 203.0.113.10\n"
      "AllowedIPs = 0.0.0.0/0\n";
  TempDir dir;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.error);
    Profile p;
    auto r = ParseProfile(dir.write("p", text), p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), s.error);
    text = edit(s.from, s.to, text);
  }
  // With all the edits made, the text has to pass; otherwise a final check exists that the steps
  // do not cover.
  Profile p;
  auto r = ParseProfile(dir.write("p", text), p);
  EXPECT_TRUE(r.has_value()) << r.error().text();
}

// Fixes the order size, mode, contents. The oversized garbage with mode 0640 is reported as too
// large, and the small garbage with mode 0601 as having the wrong mode.
TEST(ParseProfile, SizeAndMode) {
  // kValid padded with comment lines to exactly n bytes.
  auto sized = [](std::size_t n) {
    // Comment lines are skipped by the parser, so padding changes the size and nothing else.
    std::string t = kValid;
    while (t.size() + 100 < n) t += "#" + std::string(98, 'x') + "\n";
    // The loop adds lines of 100 bytes until at most 100 are wanting; this line takes the rest,
    // two of them for "#" and the line end. kValid has 313 bytes, so for 8192 the loop adds 78
    // lines and leaves 79: 77 "x" and those two. A size that left a single byte could not be
    // built.
    t += "#" + std::string(n - t.size() - 2, 'x') + "\n";
    EXPECT_EQ(t.size(), n);
    return t;
  };
  // Only the group and other bits count: 0400 and 0700 pass, while one such bit, as in 0604 or
  // 0601, is enough to refuse the file.
  struct {
    const char* name;
    std::string text;
    mode_t mode;
    std::string error;
  } cases[] = {
      {"8192 bytes", sized(8192), 0600, ""},
      {"8193 bytes", sized(8193), 0600, "профиль слишком большой"},
      {"8193 bytes of garbage, wrong mode", std::string(8193, '!'), 0640, "профиль слишком большой"},
      {"0400", kValid, 0400, ""},
      {"0700", kValid, 0700, ""},
      {"0640", kValid, 0640, "профиль должен иметь права 0600"},
      {"0604", kValid, 0604, "профиль должен иметь права 0600"},
      {"0601 garbage", "garbage", 0601, "профиль должен иметь права 0600"},
  };
  TempDir dir;
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    // Each case gets a file name of its own, since an ordinary user could not open the file left
    // with mode 0400 for writing again.
    auto r = ParseProfile(dir.write("p" + std::to_string(i++), c.text, c.mode), p);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

TEST(ParseProfile, SystemErrorsPassThrough) {
  TempDir dir;
  Profile p;
  std::string missing = dir.path() + "/missing.conf";
  auto r = ParseProfile(missing, p);
  ASSERT_FALSE(r.has_value());
  // The text after the path is the system's description of errno, so this expects its English
  // wording.
  EXPECT_EQ(r.error().text(), "open " + missing + ": No such file or directory");
  EXPECT_TRUE(r.error().isNotExist());

  // A folder opens, passes the mode check and fails at the first read.
  std::string folder = dir.path() + "/folder";
  // Mode 0700 gets the folder past the permission check, so the failure comes from read. No data
  // was read, so there are no lines to fault, and the read error is returned before the final
  // checks could complain of an empty PrivateKey.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  r = ParseProfile(folder, p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "read " + folder + ": Is a directory");
}

// Only the shape of the text counts: length, alphabet and padding. 43 characters are not whole
// groups of four; 44 give 33 bytes without padding, 32 with one "=" and 31 with two. Bits left
// over in the last character are not examined, so that form is accepted.
TEST(ReadKey, Forms) {
  struct {
    const char* key;
    bool ok;
  } cases[] = {
      {kPriv, true},
      {kPub, true},
      {"", false},
      {"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA", false},    // padding missing
      {"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw==", false},   // 31 bytes
      {"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAh", false},   // 33 bytes
      {"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyB=", true},    // unused bits set: still 32 bytes
      {"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH-A=", false},   // URL alphabet
      {"AQIDBAUGBwgJCgsMDQ4PEBES ExQVFhcYGRobHB0eHyA=", false},  // blank inside
      {"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e=yA=", false},   // padding inside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = readKey(c.key);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().text(), "ожидается ключ base64 из 32 байт");
    }
  }
}

// Address, DNS, ServerAddress and MTU are in the profile but must not appear in this text.
// AllowedIPs and PersistentKeepalive are fixed strings, which agrees with the file because the
// parser accepts no other values. The largest H4 shows that the number is written unsigned.
TEST(AWGConfig, ExactText) {
  TempDir dir;
  Profile p;
  ASSERT_TRUE(
      ParseProfile(dir.write("p", edit("Endpoint", "Endpoint = [203.0.113.10]:51820", edit("H4", "H4 = 4294967295"))),
                   p));
  EXPECT_EQ(p.AWGConfig(), std::string("[Interface]\n") +
                               "PrivateKey = " + kPriv + "\n"
                               "H1 = 5\n"
                               "H2 = 6\n"
                               "H3 = 7\n"
                               "H4 = 4294967295\n"
                               "[Peer]\n"
                               "PublicKey = " + kPub + "\n"
                               "Endpoint = [203.0.113.10]:51820\n"
                               "AllowedIPs = 0.0.0.0/0\n"
                               "PersistentKeepalive = 25\n");
}

}  // namespace
}  // namespace qv
