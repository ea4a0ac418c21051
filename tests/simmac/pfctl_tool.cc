// /sbin/pfctl: the packet filter's control tool, for the options a client
// of pf uses: -E / -X token (enable references), -e / -d, -f file (a whole
// ruleset, into the main ruleset or with -a into an anchor), -F rules |
// Tables | nat | states | all, -k host [-k host] (kill states), -s rules |
// Tables | Anchors | info | References, -t table -T add | delete | replace
// | show | flush | kill [-f file | address...], -n (parse only), -q, -v.
//
// How it answers, from pfctl(8) of macOS, the OpenBSD pfctl it derives from
// and the kernel's handling of its requests (xnu's pf_ioctl.c):
// - Most runs first print "No ALTQ support in kernel" and "ALTQ related
//   functions disabled" on standard error; -q quiets them and the progress
//   messages ("pf enabled", "rules cleared", "2/2 addresses added.").
// - Failures end the run with status 1 and "pfctl: <reason>" on standard
//   error (err(3)/errx(3)); what an earlier step of the same run changed
//   stays. Usage errors print the synopsis and exit 1. Not root:
//   "pfctl: /dev/pf: Permission denied".
// - Steps run in pfctl's order: -d and -X, -s, -F, -k, -T, -f, then -e / -E.
// - A rules file with an error changes nothing: "<file>:<line>: <reason>"
//   then "pfctl: Syntax error in config file: pf rules not loaded". A table
//   declared without an address list keeps the addresses it has.
// - -E always succeeds and takes a reference; it prints "pf enabled" and
//   "Token : <n>" on standard error, nothing with -q (macOS's pfctl prints
//   both with one fprintf to stderr, under the same -q test). -X of a token
//   the kernel does not hold fails (DIOCSTOPREF answers EINVAL, which pfctl
//   reports in words of its own); with pf stopped, "pf not enabled". -X
//   that leaves references prints "disable request successful. N more pf
//   enable reference(s) remaining, pf still enabled.", the last one "pf
//   disabled". pf stops when the last reference goes; -e counts as one
//   reference without a token. -d stops pf whatever holds it and drops
//   every reference; the state table stays.
// - -s References: "No pf starter references held" on standard output when
//   the kernel holds none (DIOCGETSTARTERS answers ENOENT), else "TOKENS:"
//   and the table, newest reference first.
// - -F states and -k empty the state table, or its entries whose source
//   (and with a second -k, destination) lies in the given network:
//   "N states cleared", "killed N states from 1 sources and D
//   destinations".
// Chosen where nothing public tells (only a Mac can confirm): the wording
// of -X's EINVAL ("invalid token"); the rows of -s References; -s info
// prints only the status line and a blank line; an address pfctl cannot
// read fails with "no IP address found for X".

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include "pf_rules.h"
#include "tools.h"

namespace simmac {

namespace {

const char kPfctlUsage[] =
    "usage: pfctl [-AdeghmNnOPqRrvz] [-a anchor] [-D macro=value] [-F modifier]\n"
    "\t[-f file] [-i interface] [-K host | network] [-k host | network]\n"
    "\t[-o level] [-p device] [-s modifier] [-t table -T command [address ...]]\n"
    "\t[-x level]\n";
const char kAltq[] = "No ALTQ support in kernel\nALTQ related functions disabled\n";

struct PfctlFailure {
  std::string text;  // printed on standard error as it is
};

[[noreturn]] void pfctlFail(const std::string& reason) { throw PfctlFailure{"pfctl: " + reason + "\n"}; }

// pfctl's lookup of a modifier: the first of the list the word begins.
std::string pfctlModifier(const std::string& word, const std::vector<std::string>& list) {
  if (word.empty()) return "";
  for (const auto& m : list)
    if (m.starts_with(word)) return m;
  return "";
}

const std::vector<std::string>& pfctlShowModifiers() {
  static const std::vector<std::string> list = {"nat",    "queue",  "rules", "Anchors", "Sources",    "states", "info", "Interfaces",
                                                "labels", "timeouts", "memory", "Tables", "osfp", "References", "all"};
  return list;
}

const std::vector<std::string>& pfctlFlushModifiers() {
  static const std::vector<std::string> list = {"nat", "queue", "rules", "Sources", "states", "info", "Tables", "osfp", "all"};
  return list;
}

const std::vector<std::string>& pfctlTableCommands() {
  static const std::vector<std::string> list = {"kill", "flush", "add",  "delete", "load",
                                                "replace", "show", "test", "zero", "expire"};
  return list;
}

struct PfctlOptions {
  std::string anchor, file, flush, show, table, tableCommand, release;
  bool quiet = false, parseOnly = false, enable = false, enableRef = false, disable = false;
  std::vector<std::string> kill;  // -k hosts: source, then destination
  std::vector<std::string> operands;
};

std::optional<PfctlOptions> pfctlOptions(const std::vector<std::string>& args, std::string& error) {
  PfctlOptions o;
  static const std::string withValue = "aDFfiKkopstTxX";
  static const std::string flagsOnly = "AdeEghmNnOPqRrvz";
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a.size() < 2 || a[0] != '-') break;
    for (std::size_t k = 1; k < a.size(); ++k) {
      char c = a[k];
      if (withValue.find(c) != std::string::npos) {
        std::string value;
        if (k + 1 < a.size()) value = a.substr(k + 1);
        else if (i + 1 < args.size()) value = args[++i];
        else {
          error = std::string("pfctl: option requires an argument -- ") + c + "\n" + kPfctlUsage;
          return std::nullopt;
        }
        switch (c) {
          case 'a': o.anchor = value; break;
          case 'f': o.file = value; break;
          case 'F': o.flush = value; break;
          case 's': o.show = value; break;
          case 't': o.table = value; break;
          case 'T': o.tableCommand = value; break;
          case 'X':
            // pfctl reads the token with strtoull and refuses anything else
            // before it opens /dev/pf.
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
              error = "pfctl: Invalid token value '" + value + "'\n" + kPfctlUsage;
              return std::nullopt;
            }
            o.release = value;
            break;
          case 'k':
            if (o.kill.size() == 2) {
              error = std::string("pfctl: can only specify -k twice\n") + kPfctlUsage;
              return std::nullopt;
            }
            o.kill.push_back(value);
            break;
          default: error = std::string("simmac: pfctl -") + c + " is not part of the simulated Mac\n"; return std::nullopt;
        }
        break;
      }
      if (flagsOnly.find(c) == std::string::npos) {
        error = std::string("pfctl: illegal option -- ") + c + "\n" + kPfctlUsage;
        return std::nullopt;
      }
      switch (c) {
        case 'q': o.quiet = true; break;
        case 'n': o.parseOnly = true; break;
        case 'e': o.enable = true; break;
        case 'E': o.enableRef = true; break;
        case 'd': o.disable = true; break;
        case 'v': break;
        case 'h': error = kPfctlUsage; return std::nullopt;
        default: error = std::string("simmac: pfctl -") + c + " is not part of the simulated Mac\n"; return std::nullopt;
      }
    }
  }
  o.operands.assign(args.begin() + static_cast<long>(i), args.end());
  // Modifiers are looked up while reading the options, before /dev/pf.
  auto lookUp = [&](std::string& word, const std::vector<std::string>& list, const char* what) {
    if (word.empty()) return true;
    std::string found = pfctlModifier(word, list);
    if (found.empty()) error = std::string("pfctl: Unknown ") + what + " modifier '" + word + "'\n" + kPfctlUsage;
    word = found;
    return !found.empty();
  };
  if (!lookUp(o.show, pfctlShowModifiers(), "show") || !lookUp(o.flush, pfctlFlushModifiers(), "flush"))
    return std::nullopt;
  if (!o.tableCommand.empty() && (o.tableCommand = pfctlModifier(o.tableCommand, pfctlTableCommands())).empty()) {
    error = kPfctlUsage;
    return std::nullopt;
  }
  bool tables = !o.table.empty() || !o.tableCommand.empty();
  if ((!o.operands.empty() && !tables) || (tables && (o.table.empty() || o.tableCommand.empty()))) {
    error = kPfctlUsage;
    return std::nullopt;
  }
  return o;
}

std::string pfctlRead(const std::string& path) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
    return text.str();
  }
  // The simulated Mac's /etc/pf.conf is macOS's own, unchanged (this
  // machine has none of its own).
  if (path == "/etc/pf.conf") return defaultPfConf();
  std::ifstream in(path);
  if (!in) pfctlFail(path + ": No such file or directory");
  text << in.rdbuf();
  return text.str();
}

std::uint64_t pfctlMix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::string pfctlDuration(std::int64_t ms) {
  std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld days %02lld:%02lld:%02lld", static_cast<long long>(s / 86400),
                static_cast<long long>(s / 3600 % 24), static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return buf;
}

class Pfctl {
 public:
  Pfctl(Mac& mac, const Call& call, const PfctlOptions& o) : pf_(mac.pf), call_(call), o_(o) {}

  void run() {
    if (o_.disable) disable();
    if (!o_.release.empty()) release();
    if (!o_.show.empty()) show();
    if (!o_.flush.empty()) flush();
    if (!o_.kill.empty()) killStates();
    if (!o_.tableCommand.empty()) tableCommand();
    else if (!o_.file.empty()) load();
    if (o_.enable) enable();
    if (o_.enableRef) enableReference();
    prune();
  }

  std::string out, err;

 private:
  void say(const std::string& line) {
    if (!o_.quiet) err += line + "\n";
  }

  bool modifies() const { return !o_.flush.empty() || !o_.tableCommand.empty() || !o_.file.empty(); }

  PfRuleset& ruleset() {
    if (o_.anchor.empty()) return pf_.main;
    return pf_.anchors[o_.anchor];
  }

  void start() {
    if (!pf_.enabled) pf_.enabledAtMs = call_.now;
    pf_.enabled = true;
  }

  void stop() {
    pf_.enabled = false;
    pf_.enabledAtMs = 0;
    pf_.plainEnable = false;
    pf_.references.clear();
  }

  void disable() {
    if (!pf_.enabled) pfctlFail("pf not enabled");
    stop();
    say("pf disabled");
  }

  void release() {
    if (!pf_.enabled) pfctlFail("pf not enabled");
    auto it = std::find_if(pf_.references.begin(), pf_.references.end(),
                           [&](const PfReference& r) { return r.token == o_.release; });
    if (it == pf_.references.end()) pfctlFail("invalid token");
    pf_.references.erase(it);
    // The kernel answers with the references it still counts.
    std::size_t left = pf_.references.size() + (pf_.plainEnable ? 1 : 0);
    if (left) {
      say("disable request successful. " + std::to_string(left) +
          " more pf enable reference(s) remaining, pf still enabled.");
    } else {
      stop();
      say("pf disabled");
    }
  }

  void enable() {
    if (pf_.enabled) {
      // The kernel still counts a plain enable once, then refuses.
      pf_.plainEnable = true;
      pfctlFail("pf already enabled");
    }
    start();
    pf_.plainEnable = true;
    say("pf enabled");
  }

  void enableReference() {
    std::uint64_t seed = static_cast<std::uint64_t>(call_.now) * 1000003ULL + static_cast<std::uint64_t>(call_.pid);
    std::string token;
    do {
      seed = pfctlMix(seed);
      token = std::to_string(seed | 1);
    } while (std::any_of(pf_.references.begin(), pf_.references.end(), [&](const PfReference& r) { return r.token == token; }));
    start();
    pf_.references.push_back({token, call_.pid, "pfctl", call_.now});
    say("pf enabled\nToken : " + token);
  }

  void show() {
    const std::string& m = o_.show;
    const PfRuleset* set = findRuleset(pf_, o_.anchor);
    if (m == "rules") {
      if (!set) pfctlFail("DIOCGETRULES: Invalid argument");
      for (const auto& r : set->rules)
        if (!r.starts_with("nat-anchor") && !r.starts_with("rdr-anchor") && !r.starts_with("dummynet-anchor"))
          out += r + "\n";
    } else if (m == "Tables") {
      if (set)
        for (const auto& [name, entries] : set->tables) out += name + "\n";
    } else if (m == "Anchors") {
      std::string parent = o_.anchor.empty() ? "" : o_.anchor + "/";
      std::vector<std::string> children;
      for (const auto& [path, s] : pf_.anchors) {
        if (!path.starts_with(parent) || path.size() == parent.size()) continue;
        std::string child = parent + path.substr(parent.size(), path.find('/', parent.size()) - parent.size());
        if (children.empty() || children.back() != child) children.push_back(child);
      }
      for (const auto& c : children) out += "  " + c + "\n";
    } else if (m == "info") {
      std::string status = pf_.enabled ? "Status: Enabled for " + pfctlDuration(call_.now - pf_.enabledAtMs) : "Status: Disabled";
      char line[128];
      std::snprintf(line, sizeof line, "%-44s%15s\n\n", status.c_str(), "Debug: Urgent");
      out += line;
    } else if (m == "References") {
      if (pf_.references.empty()) {
        out += "No pf starter references held\n";
        return;
      }
      char header[128];
      std::snprintf(header, sizeof header, "%-8s %-28s %-24s %-s\n", "PID", "Process Name", "TOKEN", "TIMESTAMP");
      out += std::string("TOKENS:\n") + header;
      // The kernel keeps its tokens newest first (SLIST_INSERT_HEAD).
      for (auto r = pf_.references.rbegin(); r != pf_.references.rend(); ++r) {
        char line[256];
        std::snprintf(line, sizeof line, "%-8d %-27s %-25s %s\n", static_cast<int>(r->pid), r->name.c_str(), r->token.c_str(),
                      pfctlDuration(call_.now - r->timeMs).c_str());
        out += line;
      }
    } else {
      pfctlFail("-s " + m + " is not part of the simulated Mac");
    }
  }

  void guardAnchor() {
    if (!o_.anchor.empty() && (o_.anchor.front() == '_' || o_.anchor.find("/_") != std::string::npos))
      pfctlFail("anchor names beginning with '_' cannot be modified from the command line");
  }

  void flush() {
    const std::string& m = o_.flush;
    guardAnchor();
    PfRuleset& set = ruleset();
    auto tables = [&] {
      std::size_t n = set.tables.size();
      set.tables.clear();
      say(std::to_string(n) + " tables deleted.");
    };
    if (m == "rules") {
      set.rules.clear();
      say("rules cleared");
    } else if (m == "nat") {
      say("nat cleared");
    } else if (m == "Tables") {
      tables();
    } else if (m == "states") {
      clearStates();
    } else if (m == "all") {
      set.rules.clear();
      say("rules cleared");
      say("nat cleared");
      tables();
      if (o_.anchor.empty()) {
        clearStates();
        say("source tracking entries cleared");
        say("pf: statistics cleared");
        say("pf: interface flags reset");
      }
    } else {
      pfctlFail("-F " + m + " is not part of the simulated Mac");
    }
  }

  // States belong to no anchor: -F states empties the whole table.
  void clearStates() {
    say(std::to_string(pf_.states.size()) + " states cleared");
    pf_.states.clear();
  }

  // DIOCKILLSTATES: a state's source is the local end of an outgoing flow.
  void killStates() {
    std::vector<PfNet> ends;
    for (const auto& host : o_.kill) {
      auto net = parsePfNet(host);
      if (!net) pfctlFail("-k " + host + ": host names are not part of the simulated Mac");
      ends.push_back(*net);
    }
    auto inside = [](const PfNet& n, const std::string& address) {
      auto a = parsePfAddress(address);
      return a && pfNetContains(n, *a);
    };
    std::size_t killed = std::erase_if(pf_.states, [&](const PfState& s) {
      return inside(ends[0], s.source) && (ends.size() < 2 || inside(ends[1], s.destination));
    });
    say("killed " + std::to_string(killed) + " states from 1 sources and " + std::to_string(ends.size() - 1) +
        " destinations");
  }

  std::vector<std::string> addresses() {
    std::vector<std::string> words = o_.operands;
    if (!o_.file.empty()) {
      std::istringstream text(pfctlRead(o_.file));
      std::string line;
      while (std::getline(text, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream w(line);
        for (std::string word; w >> word;) words.push_back(word);
      }
    }
    std::vector<std::string> list;
    for (const auto& w : words) {
      auto net = parsePfNet(w);
      if (!net) {
        err += "no IP address found for " + w + "\n";
        throw PfctlFailure{""};
      }
      std::string text = formatPfNet(*net);
      if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
    }
    return list;
  }

  void tableCommand() {
    const std::string& c = o_.tableCommand;
    if (c != "show") guardAnchor();
    const PfRuleset* existing = findRuleset(pf_, o_.anchor);
    bool exists = existing && existing->tables.contains(o_.table);
    if ((c == "show" || c == "delete" || c == "flush" || c == "kill") && !exists) pfctlFail("Table does not exist.");
    if (c == "show") {
      for (const auto& a : existing->tables.at(o_.table)) out += "   " + a + "\n";
      return;
    }
    if (c != "add" && c != "delete" && c != "replace" && c != "flush" && c != "kill")
      pfctlFail("-T " + c + " is not part of the simulated Mac");
    std::vector<std::string> given = c == "add" || c == "delete" || c == "replace" ? addresses() : std::vector<std::string>{};
    if (o_.parseOnly) return;
    PfRuleset& set = ruleset();
    if (!exists) say("1 table created.");
    auto& entries = set.tables[o_.table];
    auto has = [&](const std::vector<std::string>& list, const std::string& a) {
      return std::find(list.begin(), list.end(), a) != list.end();
    };
    if (c == "add") {
      int added = 0;
      for (const auto& a : given)
        if (!has(entries, a)) entries.push_back(a), ++added;
      say(std::to_string(added) + "/" + std::to_string(given.size()) + " addresses added.");
    } else if (c == "delete") {
      int deleted = static_cast<int>(std::erase_if(entries, [&](const std::string& a) { return has(given, a); }));
      say(std::to_string(deleted) + "/" + std::to_string(given.size()) + " addresses deleted.");
    } else if (c == "replace") {
      int added = 0, deleted = 0;
      for (const auto& a : given) added += !has(entries, a);
      for (const auto& a : entries) deleted += !has(given, a);
      entries = given;
      if (added) say(std::to_string(added) + " addresses added.");
      if (deleted) say(std::to_string(deleted) + " addresses deleted.");
      if (!added && !deleted) say("no changes.");
    } else if (c == "flush") {
      say(std::to_string(entries.size()) + " addresses deleted.");
      entries.clear();
    } else {
      set.tables.erase(o_.table);
      say("1 table deleted.");
    }
  }

  void load() {
    if (!o_.parseOnly) guardAnchor();
    std::string text = pfctlRead(o_.file);
    PfParsed parsed = parsePfRules(text, o_.anchor.empty());
    if (!parsed.error.empty()) {
      std::string name = o_.file == "-" ? "stdin" : o_.file;
      err += name + ":" + std::to_string(parsed.errorLine) + ": " + parsed.error + "\n";
      pfctlFail("Syntax error in config file: pf rules not loaded");
    }
    if (o_.parseOnly) return;
    PfRuleset& set = ruleset();
    set.rules.clear();
    for (const PfRule& r : parsed.rules) set.rules.push_back(formatPfRule(r));
    for (const auto& [name, entries] : parsed.tables)
      if (!parsed.keptTables.contains(name) || !set.tables.contains(name)) set.tables[name] = entries;
    if (o_.anchor.empty()) pf_.skip = parsed.skip;
  }

  // An anchor left with no rules and no tables is gone.
  void prune() {
    std::erase_if(pf_.anchors, [](const auto& entry) { return entry.second.empty(); });
  }

  PacketFilter& pf_;
  const Call& call_;
  const PfctlOptions& o_;
};

}  // namespace

Outcome pfctlTool(Mac& mac, const Call& call) {
  std::string error;
  auto options = pfctlOptions(call.args, error);
  if (!options) return {1, "", error};
  if (call.uid != 0 && !(options->parseOnly && !options->file.empty() && options->tableCommand.empty()))
    return {1, "", "pfctl: /dev/pf: Permission denied\n"};
  std::string altq = options->quiet || options->parseOnly ? "" : kAltq;
  // Each step is its own request to the kernel: a failing step changes
  // nothing, the steps before it stay done.
  Pfctl run(mac, call, *options);
  try {
    run.run();
  } catch (const PfctlFailure& f) {
    std::erase_if(mac.pf.anchors, [](const auto& entry) { return entry.second.empty(); });
    return {1, run.out, altq + run.err + f.text};
  }
  return {0, run.out, altq + run.err};
}

}  // namespace simmac
