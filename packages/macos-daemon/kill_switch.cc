#include "macos-daemon/kill_switch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>

#include "shared/atomic_file.h"
#include "shared/ip.h"
#include "shared/strings.h"

namespace qv {

namespace {

using RecordJson = nlohmann::ordered_json;

constexpr char kSettingOn[] = R"({"enabled":true})";

Error badBlockField(std::string_view field) {
  return Error("запись блокировки: поле " + std::string(field) + " имеет неверный тип");
}

Result<void> removeIfThere(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(Error::sys("remove " + path, errno));
  return {};
}

Result<void> saveBlock(const Paths& paths, const BlockRecord& r) {
  return replaceFile(paths.block, paths.block + ".tmp", encodeBlockRecord(r));
}

// Writes text to a fresh 0600 file in the run folder, has pfctl load it
// into the anchor and removes it, whatever the outcome.
Result<void> loadAnchor(const Paths& paths, const Runner& run, const std::string& anchor, const std::string& text) {
  std::string path = paths.runDir + "/quorvane-pf-XXXXXX.conf";
  int fd = ::mkostemps(path.data(), 5, O_CLOEXEC);
  if (fd < 0) return fail(Error::sys("create " + path, errno));
  auto drop = [&](Error e) -> Result<void> {
    ::unlink(path.c_str());
    return fail(std::move(e));
  };
  if (::fchmod(fd, 0600) != 0) {
    Error e = Error::sys("chmod " + path, errno);
    ::close(fd);
    return drop(std::move(e));
  }
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error e = Error::sys("write " + path, n < 0 ? errno : EIO);
      ::close(fd);
      return drop(std::move(e));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return drop(Error::sys("close " + path, errno));
  auto loaded = run(kPfctl, {"-q", "-a", anchor, "-f", path});
  ::unlink(path.c_str());
  if (!loaded) return fail(Error::wrap("правила Kill Switch не загружены: ", loaded.error()));
  return {};
}

bool allDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// A record without a token whose pfctl -E may have run: the reference pf
// holds now beyond those of before is taken as the block's.
void adoptLostReference(const Runner& run, BlockRecord& record) {
  if (!record.Token.empty() || !record.TokensBefore) return;
  auto listing = run(kPfctl, {"-s", "References"});
  if (!listing) return;
  for (const std::string& token : referenceTokens(*listing)) {
    if (std::find(record.TokensBefore->begin(), record.TokensBefore->end(), token) == record.TokensBefore->end()) {
      record.Token = token;
      break;
    }
  }
  record.TokensBefore.reset();
}

// Whether pf still holds the reference of token: asked of pf itself, not
// read from the wording of a failed release (which differs with the cause:
// pf stopped by another program's -d invalidates every token). Nothing
// when the listing cannot be had.
std::optional<bool> referenceHeld(const Runner& run, const std::string& token) {
  auto listing = run(kPfctl, {"-s", "References"});
  if (!listing) return std::nullopt;
  const auto tokens = referenceTokens(*listing);
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

}  // namespace

std::vector<std::string> referenceTokens(std::string_view listing) {
  std::vector<std::string> tokens;
  for (const auto& line : split(listing, "\n")) {
    const auto words = fields(line);
    if (words.size() < 3 || !allDigits(words[0])) continue;
    // The process name comes between (a word of digits there would be
    // taken for the token; pfctl's own is "pfctl").
    auto token = std::find_if(words.begin() + 1, words.end(), [](const std::string& w) { return allDigits(w); });
    if (token != words.end()) tokens.push_back(*token);
  }
  return tokens;
}

bool mainRulesetReaches(std::string_view listing, const std::string& anchor) {
  const std::string own = "\"" + anchor + "\"";
  const std::size_t slash = anchor.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : "\"" + anchor.substr(0, slash) + "/*\"";
  for (const auto& line : split(listing, "\n")) {
    const auto words = fields(line);
    if (words.size() < 2 || words[0] != "anchor" || (words[1] != own && words[1] != parent)) continue;
    // A rule with conditions (an interface, a direction, addresses) lets
    // other packets past the anchor.
    if (words.size() == 2 || (words.size() == 3 && words[2] == "all")) return true;
  }
  return false;
}

Result<BlockHealth> checkBlock(const Runner& run, const BlockRecord& record) {
  BlockHealth h;
  auto info = run(kPfctl, {"-s", "info"});
  if (!info) return fail(Error::wrap("состояние pf не прочитано: ", info.error()));
  h.enabled = info->find("Status: Enabled") != std::string::npos;
  if (!h.enabled) return h;
  if (!record.Token.empty()) h.held = referenceHeld(run, record.Token) != false;
  if (auto rules = run(kPfctl, {"-a", record.Anchor, "-s", "rules"})) {
    h.loaded = rules->find("block") != std::string::npos;
  }
  if (auto main = run(kPfctl, {"-s", "rules"})) h.reached = mainRulesetReaches(*main, record.Anchor);
  return h;
}

bool killSwitchOn(const Paths& paths) {
  auto text = readFile(paths.killSwitch);
  if (!text) return !text.error().isNotExist();
  RecordJson j = RecordJson::parse(*text, nullptr, false);
  if (!j.is_object()) return true;
  for (const auto& [key, value] : j.items()) {
    if (equalFoldASCII(key, "enabled")) return !value.is_boolean() || value.get<bool>();
  }
  return true;
}

Result<void> saveKillSwitch(const Paths& paths, bool on) {
  if (on) return replaceFile(paths.killSwitch, paths.killSwitch + ".tmp", kSettingOn);
  return removeIfThere(paths.killSwitch);
}

std::string blockRulesText(const BlockRules& r) {
  // The table's list is always written: a table loaded without one keeps
  // the addresses it had (an exception removed meanwhile would stay).
  std::string t = "table <" + std::string(kBypassTable) + "> persist { " + join(r.Bypass, ", ") +
                  (r.Bypass.empty() ? "}" : " }") + "\n";
  // Pass rules keep no state: pf looks a packet up in its states before
  // any rule, and a state (floating across interfaces) would let a flow
  // go on where the rules no longer let it. Without one every packet
  // meets the rules, and a connection open before the block (loopback,
  // the local network, the tunnel's own) goes on through it.
  const std::string stateless = " no state\n";
  t += "pass out quick on lo0 all" + stateless;
  const std::string on = "pass out quick on " + r.Physical;
  // The server's own packets first: a server on port 53 is no DNS server.
  if (!r.Physical.empty() && !r.Endpoint.empty() && !r.Port.empty()) {
    t += on + " proto udp to " + r.Endpoint + " port " + r.Port + stateless;
  }
  if (!r.Tunnel.empty() && !r.DNS.empty()) {
    t += "pass out quick on " + r.Tunnel + " proto { udp tcp } to " + r.DNS + " port 53" + stateless;
  }
  // Refused at once, so that resolvers and apps fail instead of waiting
  // for their time-outs.
  t += "block return out quick proto { udp tcp } to any port 53\n";
  if (!r.Tunnel.empty()) t += "pass out quick on " + r.Tunnel + " all" + stateless;
  if (!r.Physical.empty()) {
    t += on + " inet to <" + std::string(kBypassTable) + ">" + stateless;
    if (!r.LocalNetwork.empty()) t += on + " inet to " + r.LocalNetwork + stateless;
  }
  // DHCP on any interface: a network joined meanwhile (a cable plugged in,
  // say) gets its address, and the tunnel can follow it there.
  t += "pass out quick inet proto udp from any port 68 to any port 67" + stateless;
  t += "pass out quick inet6 to fe80::/10" + stateless;
  t += "pass out quick inet6 to ff02::/16" + stateless;
  t += "block return out quick proto { udp tcp } all\n";
  t += "block drop out quick all\n";
  return t;
}

std::string encodeBlockRecord(const BlockRecord& r) {
  RecordJson rules = RecordJson::object();
  rules["Physical"] = r.Rules.Physical;
  rules["LocalNetwork"] = r.Rules.LocalNetwork;
  rules["Endpoint"] = r.Rules.Endpoint;
  rules["Port"] = r.Rules.Port;
  rules["DNS"] = r.Rules.DNS;
  rules["Tunnel"] = r.Rules.Tunnel;
  rules["Bypass"] = r.Rules.Bypass;
  RecordJson j = RecordJson::object();
  j["Anchor"] = r.Anchor;
  j["Token"] = r.Token;
  j["Rules"] = std::move(rules);
  j["TokensBefore"] = r.TokensBefore ? RecordJson(*r.TokensBefore) : RecordJson(nullptr);
  j["Released"] = r.Released;
  // Written only when set: a record without it reads as before.
  if (!r.Lapsed.empty()) j["Lapsed"] = r.Lapsed;
  return j.dump(-1, ' ', false, RecordJson::error_handler_t::replace);
}

Result<BlockRecord> decodeBlockRecord(std::string_view text) {
  RecordJson j = RecordJson::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("запись блокировки повреждена");
  if (!j.is_object()) return fail(badBlockField("BlockRecord"));
  auto str = [](const RecordJson& v, std::string_view key, std::string& out) -> Result<void> {
    if (v.is_null()) return {};
    if (!v.is_string()) return fail(badBlockField(key));
    out = v.get<std::string>();
    return {};
  };
  BlockRecord r;
  r.Anchor.clear();
  for (const auto& [key, value] : j.items()) {
    Result<void> got;
    if (equalFoldASCII(key, "Anchor")) got = str(value, key, r.Anchor);
    else if (equalFoldASCII(key, "Token")) got = str(value, key, r.Token);
    else if (equalFoldASCII(key, "Lapsed")) got = str(value, key, r.Lapsed);
    else if (equalFoldASCII(key, "Released") && !value.is_null()) {
      if (!value.is_boolean()) return fail(badBlockField(key));
      r.Released = value.get<bool>();
    } else if (equalFoldASCII(key, "TokensBefore") && !value.is_null()) {
      if (!value.is_array()) return fail(badBlockField(key));
      std::vector<std::string> tokens;
      for (const auto& t : value) {
        if (!t.is_string()) return fail(badBlockField(key));
        tokens.push_back(t.get<std::string>());
      }
      r.TokensBefore = std::move(tokens);
    } else if (equalFoldASCII(key, "Rules") && !value.is_null()) {
      if (!value.is_object()) return fail(badBlockField(key));
      for (const auto& [k, v] : value.items()) {
        if (equalFoldASCII(k, "Physical")) got = str(v, k, r.Rules.Physical);
        else if (equalFoldASCII(k, "LocalNetwork")) got = str(v, k, r.Rules.LocalNetwork);
        else if (equalFoldASCII(k, "Endpoint")) got = str(v, k, r.Rules.Endpoint);
        else if (equalFoldASCII(k, "Port")) got = str(v, k, r.Rules.Port);
        else if (equalFoldASCII(k, "DNS")) got = str(v, k, r.Rules.DNS);
        else if (equalFoldASCII(k, "Tunnel")) got = str(v, k, r.Rules.Tunnel);
        else if (equalFoldASCII(k, "Bypass") && !v.is_null()) {
          if (!v.is_array()) return fail(badBlockField(k));
          for (const auto& a : v) {
            if (!a.is_string()) return fail(badBlockField(k));
            r.Rules.Bypass.push_back(a.get<std::string>());
          }
        }
        if (!got) return fail(got.error());
      }
    }
    if (!got) return fail(got.error());
  }
  // Only the helper's own anchor is ever flushed from a record.
  if (r.Anchor != kBlockAnchor) return fail("запись блокировки называет чужой якорь pf");
  return r;
}

Result<std::optional<BlockRecord>> loadBlock(const Paths& paths) {
  auto text = readFile(paths.block);
  if (!text) {
    if (text.error().isNotExist()) return std::optional<BlockRecord>{};
    return fail(text.error());
  }
  auto r = decodeBlockRecord(*text);
  if (!r) return fail(r.error());
  return std::optional<BlockRecord>{std::move(*r)};
}

Result<std::string> localNetwork(const Runner& run, const std::string& interface) {
  auto out = run(kIfconfig, {interface});
  if (!out) return fail(out.error());
  for (const auto& line : split(*out, "\n")) {
    const auto words = fields(line);
    if (words.size() < 4 || words[0] != "inet" || words[2] != "netmask") continue;
    auto address = parseIPv4(words[1]);
    const std::string& maskText = words[3];
    if (!address || !maskText.starts_with("0x") || maskText.size() != 10) continue;
    std::uint32_t mask = 0;
    const char* first = maskText.data() + 2;
    const char* last = maskText.data() + maskText.size();
    if (auto [end, ec] = std::from_chars(first, last, mask, 16); ec != std::errc() || end != last) continue;
    int prefix = 0;
    while (prefix < 32 && (mask & (0x80000000u >> prefix))) ++prefix;
    // Not a contiguous mask: not a network pf can name.
    const std::uint32_t wanted = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    if (mask != wanted) continue;
    return formatIPv4(*address & mask) + "/" + std::to_string(prefix);
  }
  return std::string();
}

Result<void> engageBlock(const Paths& paths, const Runner& run, BlockRules rules) {
  BlockRecord record;
  if (auto existing = loadBlock(paths); existing && *existing) {
    record = std::move(**existing);
    rules.Bypass = record.Rules.Bypass;
  }
  // A record that cannot be read names no reference: the block starts
  // afresh over it.
  record.Anchor = kBlockAnchor;
  record.Rules = std::move(rules);
  record.Released = false;
  record.Lapsed.clear();
  adoptLostReference(run, record);
  if (auto saved = saveBlock(paths, record); !saved) return saved;
  if (auto loaded = loadAnchor(paths, run, record.Anchor, blockRulesText(record.Rules)); !loaded) return loaded;
  // A reference pf no longer holds (pf stopped by another program's -d,
  // which drops every reference) keeps pf enabled no more: a new one.
  if (!record.Token.empty() && referenceHeld(run, record.Token) != false) return {};
  record.Token.clear();

  auto listing = run(kPfctl, {"-s", "References"});
  if (!listing) return fail(Error::wrap("ссылки pf не прочитаны: ", listing.error()));
  record.TokensBefore = referenceTokens(*listing);
  if (auto saved = saveBlock(paths, record); !saved) return saved;
  auto enabled = run(kPfctl, {"-E"});
  if (!enabled) return fail(Error::wrap("pf не включён: ", enabled.error()));
  const std::string token = field(*enabled, "Token");
  if (!allDigits(token)) return fail("pf не выдал маркер включения");
  record.Token = token;
  record.TokensBefore.reset();
  return saveBlock(paths, record);
}

Result<void> replaceBlockBypass(const Paths& paths, const Runner& run, const std::vector<std::string>& addresses) {
  auto existing = loadBlock(paths);
  if (!existing) return fail(existing.error());
  if (!*existing) return {};
  BlockRecord record = std::move(**existing);
  if (record.Rules.Bypass == addresses) return {};
  record.Rules.Bypass = addresses;
  if (auto saved = saveBlock(paths, record); !saved) return saved;
  std::vector<std::string> args{"-q", "-a", record.Anchor, "-t", kBypassTable, "-T", "replace"};
  args.insert(args.end(), addresses.begin(), addresses.end());
  auto replaced = run(kPfctl, args);
  if (!replaced) return fail(Error::wrap("таблица исключений Kill Switch не обновлена: ", replaced.error()));
  return {};
}

Result<bool> keepBlock(const Paths& paths, const Runner& run) {
  auto existing = loadBlock(paths);
  if (!existing) return fail(existing.error());
  if (!*existing || (*existing)->Released || (*existing)->Token.empty()) return false;
  BlockRecord record = std::move(**existing);
  auto health = checkBlock(run, record);
  if (!health) return fail(health.error());
  if (health->holds()) {
    // Put back by somebody else (pf enabled again with the reference held).
    if (!record.Lapsed.empty()) {
      record.Lapsed.clear();
      if (auto saved = saveBlock(paths, record); !saved) return fail(saved.error());
    }
    return false;
  }
  auto putBack = [&]() -> Result<void> {
    if (!health->reached) {
      // Another program loaded a main ruleset of its own, or flushed it:
      // the system's own one evaluates com.apple's anchors again.
      auto reloaded = run(kPfctl, {"-q", "-f", kPfConf});
      if (!reloaded) return fail(Error::wrap("основной набор правил pf не загружен: ", reloaded.error()));
    }
    if (auto again = engageBlock(paths, run, record.Rules); !again) return again;
    if (!health->reached) {
      auto main = run(kPfctl, {"-s", "rules"});
      if (main && !mainRulesetReaches(*main, record.Anchor)) {
        return fail("основной набор правил pf (" + std::string(kPfConf) + ") не ведёт к якорю Kill Switch");
      }
    }
    return {};
  }();
  if (putBack) return true;
  // The record as engageBlock left it (a new token, perhaps), with the cause.
  if (auto now = loadBlock(paths); now && *now) {
    (*now)->Lapsed = putBack.error().text();
    (void)saveBlock(paths, **now);
  }
  return fail(putBack.error());
}

Result<void> releaseBlock(const Paths& paths, const Runner& run) {
  auto existing = loadBlock(paths);
  if (existing && !*existing) return {};
  BlockRecord record;
  if (existing) record = std::move(**existing);
  adoptLostReference(run, record);
  if (existing && !record.Released) {
    record.Released = true;
    if (auto saved = saveBlock(paths, record); !saved) return saved;
  }

  auto flushed = run(kPfctl, {"-q", "-a", kBlockAnchor, "-F", "all"});
  if (!flushed) return fail(Error::wrap("блокировка Kill Switch не снята: ", flushed.error()));
  if (!record.Token.empty()) {
    auto released = run(kPfctl, {"-q", "-X", record.Token});
    // A reference pf no longer holds is released already.
    if (!released && referenceHeld(run, record.Token) != false) {
      return fail(Error::wrap("pf не отпустил ссылку Kill Switch: ", released.error()));
    }
  }
  return removeIfThere(paths.block);
}

}  // namespace qv
