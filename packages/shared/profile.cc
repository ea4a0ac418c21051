#include "shared/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <set>

#include "shared/constants.h"
#include "shared/ip.h"
#include "shared/strings.h"

namespace qv {
namespace {

constexpr char kBadKey[] = "ожидается ключ base64 из 32 байт";
constexpr char kBadLine[] = "неверная строка профиля";

// Closes a descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The offending text in double quotes, with quotes, backslashes and control
// bytes escaped, so that the message stays one printable line.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The value as a number error names it: quoted while it is short enough to
// be a number at all. A longer one may be a key pasted into the wrong line
// (a private key is 44 characters) and is only counted, never shown.
std::string offending(std::string_view s) {
  constexpr std::size_t kShown = 32;
  if (s.size() <= kShown) return quote(s);
  return "a " + std::to_string(s.size()) + "-byte value";
}

Error syntaxError(std::string_view s) { return Error("parsing " + offending(s) + ": invalid syntax"); }
Error rangeError(std::string_view s) { return Error("parsing " + offending(s) + ": value out of range"); }

// Decimal digits only, at most max. Characters are examined left to right,
// so "4294967296a" is out of range while "12a" is bad syntax. The errors
// quote whole, the text the caller was given.
Result<std::uint64_t> parseDigits(std::string_view digits, std::uint64_t max, std::string_view whole) {
  if (digits.empty()) return fail(syntaxError(whole));
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail(syntaxError(whole));
    auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (max - d) / 10) return fail(rangeError(whole));
    n = n * 10 + d;
  }
  return n;
}

// Optional "+" or "-", then decimal digits; the 64-bit signed range.
Result<std::int64_t> parseSigned(std::string_view s) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    neg = digits.front() == '-';
    digits.remove_prefix(1);
  }
  auto mag = parseDigits(digits, std::numeric_limits<std::uint64_t>::max(), s);
  if (!mag) return fail(mag.error());
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  if ((!neg && *mag >= limit) || (neg && *mag > limit)) return fail(rangeError(s));
  if (neg) return *mag == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*mag);
  return static_cast<std::int64_t>(*mag);
}

// Digits only, 0..4294967295.
Result<std::uint32_t> parseH(std::string_view s) {
  auto v = parseDigits(s, std::numeric_limits<std::uint32_t>::max(), s);
  if (!v) return fail(v.error());
  return static_cast<std::uint32_t>(*v);
}

// Standard base64 alphabet value of c, or -1.
int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with "=" padding: whole groups of four, padding only at
// the very end. Gives the decoded length, or nothing when the text is not
// such base64.
std::optional<std::size_t> decodedLength(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!s.empty() && s.back() == '=') pad = (s.size() >= 2 && s[s.size() - 2] == '=') ? 2 : 1;
  for (std::size_t i = 0; i < s.size() - pad; ++i) {
    if (b64Value(s[i]) < 0) return std::nullopt;
  }
  return s.size() / 4 * 3 - pad;
}

// A key as written in the file is named in a message only when it looks like
// a key name. Anything else (a pasted key, a "PrivateKey <key>=" line that
// lost its separator) may be key material and is reported without quoting.
bool nameLike(std::string_view key) {
  if (key.empty() || key.size() > 32) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool sameNet24(std::uint32_t a, std::uint32_t b) { return (a & 0xffffff00u) == (b & 0xffffff00u); }

// Port of an endpoint: decimal digits, 1-65535.
bool validPort(std::string_view p) {
  auto v = parseDigits(p, 65535, p);
  return v && *v >= 1;
}

// One line of the file after it was read: applies it to out. seen collects
// the section keys met so far.
Result<void> applyLine(std::string_view line, const std::string& section, std::set<std::string>& seen, Profile& out) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos || section.empty()) return fail(kBadLine);
  std::string key(trimSpace(line.substr(0, eq)));
  std::string_view value = trimSpace(line.substr(eq + 1));
  std::string sectionKey = section + "/" + key;
  if (seen.contains(sectionKey)) return fail("повтор параметра " + key);
  seen.insert(sectionKey);

  auto store = [&](std::string& dst) -> Result<void> {
    dst = value;
    return {};
  };
  auto setSigned = [&](std::int64_t& dst) -> Result<void> {
    auto v = parseSigned(value);
    if (!v) return fail(Error::wrap("неверное значение " + key + ": ", v.error()));
    dst = *v;
    return {};
  };
  auto setH = [&](std::uint32_t& dst) -> Result<void> {
    auto v = parseH(value);
    if (!v) return fail(Error::wrap("неверное значение " + key + ": ", v.error()));
    dst = *v;
    return {};
  };

  if (section == "[Interface]") {
    if (key == "PrivateKey") return store(out.PrivateKey);
    if (key == "Address") return store(out.Address);
    if (key == "DNS") return store(out.DNS);
    if (key == "ServerAddress") return store(out.ServerAddress);
    if (key == "HeaderProtectionKey") return store(out.HeaderProtectionKey);
    if (key == "MTU") return setSigned(out.MTU);
    if (key == "S1") return setSigned(out.S1);
    if (key == "S2") return setSigned(out.S2);
    if (key == "S3") return setSigned(out.S3);
    if (key == "S4") return setSigned(out.S4);
    if (key == "H1") return setH(out.H1);
    if (key == "H2") return setH(out.H2);
    if (key == "H3") return setH(out.H3);
    if (key == "H4") return setH(out.H4);
  } else {
    if (key == "PublicKey") return store(out.ServerPublicKey);
    if (key == "Endpoint") return store(out.Endpoint);
    if (key == "AllowedIPs") {
      if (value != "0.0.0.0/0") return fail("поддерживается только полный IPv4-туннель");
      return {};
    }
    if (key == "PersistentKeepalive") {
      if (value != "25") return fail("PersistentKeepalive должен быть 25");
      return {};
    }
  }
  if (!nameLike(key)) return fail(kBadLine);
  return fail("неподдерживаемый параметр " + key);
}

// The checks made once the whole file has been read, in their fixed order.
Result<void> checkValues(const Profile& p, const std::set<std::string>& seen) {
  if (auto r = readKey(p.PrivateKey); !r) return fail(Error::wrap("PrivateKey: ", r.error()));
  if (auto r = readKey(p.ServerPublicKey); !r) return fail(Error::wrap("PublicKey: ", r.error()));
  if (!p.HeaderProtectionKey.empty() || p.S1 != 0 || p.S2 != 0 || p.S3 != 0 || p.S4 != 0) {
    return fail("S1-S4 и HeaderProtectionKey отключены: тест передачи пакетов upstream 3.1 не проходит");
  }
  // Only a plain IPv4 address with prefix 32 writes back as "<address>/32".
  auto cidr = parseCIDR(p.Address);
  if (!cidr || cidr->addr.is6 || cidr->prefix != 32) return fail("Address должен быть IPv4 /32");
  std::uint32_t addr = *cidr->addr.v4();
  if (!parseIPv4(p.DNS)) return fail("DNS должен быть IPv4");
  auto server = parseIPv4(p.ServerAddress);
  if (!server) return fail("ServerAddress должен быть IPv4");
  if (*server == addr || !sameNet24(*server, addr)) return fail("ServerAddress должен быть другим адресом в той же /24");
  auto hp = splitHostPort(p.Endpoint);
  if (!hp || !parseIPv4(hp->host)) return fail("Endpoint должен быть IPv4:port");
  if (!validPort(hp->port)) return fail("неверный порт");
  if (p.MTU < 1280 || p.MTU > 1420) return fail("MTU вне диапазона 1280-1420");
  const std::uint32_t hs[] = {p.H1, p.H2, p.H3, p.H4};
  for (std::size_t i = 0; i < 4; ++i) {
    if (hs[i] <= 4) return fail("H1-H4 должны быть больше 4");
    for (std::size_t j = 0; j < i; ++j) {
      if (hs[i] == hs[j]) return fail("H1-H4 должны быть различными");
    }
  }
  if (!seen.contains("[Peer]/AllowedIPs") || !seen.contains("[Peer]/PersistentKeepalive")) {
    return fail("отсутствуют AllowedIPs или PersistentKeepalive");
  }
  return {};
}

}  // namespace

Result<void> readKey(std::string_view s) {
  auto n = decodedLength(s);
  if (!n || *n != 32) return fail(kBadKey);
  return {};
}

namespace {

// Every line in order: sections, comments, key-value lines; the first bad
// line ends the reading.
Result<void> applyLines(std::string_view data, std::set<std::string>& seen, Profile& out) {
  std::string section;
  for (const auto& raw : split(data, "\n")) {
    std::string_view line = trimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line == "[Interface]" || line == "[Peer]") {
      section = line;
      continue;
    }
    if (auto r = applyLine(line, section, seen, out); !r) return r;
  }
  return {};
}

}  // namespace

Result<void> ParseProfile(const std::string& path, Profile& out) {
  out = Profile{};
  FdCloser f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(Error::sys("open " + path, errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(Error::sys("stat " + path, errno));
  if (st.st_size > static_cast<off_t>(kMaxProfileBytes)) return fail("профиль слишком большой");
  if ((st.st_mode & 077) != 0) return fail("профиль должен иметь права 0600");

  // Read the whole file, remembering a read error: the lines read before it
  // are still checked first, and the error is reported after them. At most
  // one byte more than the limit is read, so a file that grew after the size
  // check is refused instead of read without bound.
  std::string data;
  std::optional<Error> readErr;
  char buf[4096];
  while (data.size() <= kMaxProfileBytes) {
    ssize_t n = ::read(f.fd, buf, std::min(sizeof buf, kMaxProfileBytes + 1 - data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readErr = Error::sys("read " + path, errno);
      break;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (data.size() > kMaxProfileBytes) return fail("профиль слишком большой");

  std::set<std::string> seen;
  if (auto r = applyLines(data, seen, out); !r) return r;
  if (readErr) return fail(*readErr);
  return checkValues(out, seen);
}

Result<void> ParseProfileText(std::string_view data, Profile& out) {
  out = Profile{};
  if (data.size() > kMaxProfileBytes) return fail("профиль слишком большой");
  std::set<std::string> seen;
  if (auto r = applyLines(data, seen, out); !r) return r;
  return checkValues(out, seen);
}

std::string Profile::AWGConfig() const {
  return "[Interface]\nPrivateKey = " + PrivateKey + "\nH1 = " + std::to_string(H1) + "\nH2 = " + std::to_string(H2) +
         "\nH3 = " + std::to_string(H3) + "\nH4 = " + std::to_string(H4) + "\n[Peer]\nPublicKey = " +
         ServerPublicKey + "\nEndpoint = " + Endpoint + "\nAllowedIPs = 0.0.0.0/0\nPersistentKeepalive = 25\n";
}

}  // namespace qv
