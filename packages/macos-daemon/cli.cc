#include "macos-daemon/cli.h"

#include <charconv>
#include <iostream>
#include <optional>

#include "macos-daemon/conn.h"
#include "macos-daemon/dns_record.h"
#include "macos-daemon/help.h"
#include "macos-daemon/protocol.h"
#include "shared/atomic_file.h"
#include "shared/build_config.h"
#include "shared/profile.h"
#include "shared/strings.h"

namespace qv {

namespace {

constexpr char kUsage[] = "Использование: quorvane doctor|connect|disconnect|status|diagnose|exclude list|add|remove";
constexpr char kKillSwitchUsage[] = "использование: quorvane killswitch on|off";
constexpr char kExcludeUsage[] = "использование: quorvane exclude list|add|remove [домен]";
constexpr char kUninstallRefusal[] = "для удаления запустите scripts/uninstall-macos с подтверждением";
constexpr char kUnknownCommand[] = "неизвестная команда";
constexpr char kHelpUsage[] = "использование: quorvane help [команда]";
constexpr char kProfileOK[] = "Профиль прошёл локальную проверку формата";
constexpr int kArgumentError = 2;
constexpr int kBackgroundItemsMacOS = 13;
constexpr char kBackgroundItemsHint[] =
    "Проверьте, что фоновая служба Quorvane разрешена: Системные настройки → Основные → Объекты входа → "
    "Разрешить в фоне.";

// A decimal integer with an optional leading sign and nothing else.
std::optional<std::int64_t> parseOwner(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The request of an `exclude` command, or nothing for a shape it does not take.
std::optional<Request> excludeRequest(const std::vector<std::string>& words) {
  if (words.size() == 1 && words[0] == "list") return Request{"exclude_list", ""};
  if (words.size() == 2 && words[0] == "add") return Request{"exclude_add", words[1]};
  if (words.size() == 2 && words[0] == "remove") return Request{"exclude_remove", words[1]};
  return std::nullopt;
}

// Parses a profile file with the parser's own checks of the opened file,
// but not the installed profile's owner check.
Result<void> validateProfile(const std::string& path, std::ostream& out) {
  Profile profile;
  if (auto r = ParseProfile(path, profile); !r) return r;
  out << kProfileOK << '\n' << std::flush;
  return {};
}

int report(const Result<void>& r, std::ostream& err) {
  if (r) return 0;
  err << r.error().text() << '\n';
  return 1;
}

Result<void> exchange(const Request& request, const std::string& socketPath, std::ostream& out) {
  auto conn = dialUnix(socketPath, std::chrono::duration_cast<std::chrono::milliseconds>(kClientConnectTimeout));
  if (!conn) return fail(Error::wrap("helper не установлен или не запущен: ", conn.error()));
  conn->setDeadline(Conn::Clock::now() + kClientDeadline);
  if (auto w = conn->writeAll(encodeRequest(request) + "\n"); !w) return fail(w.error());
  auto response = receiveResponse(*conn);
  if (!response) return fail(response.error());
  out << printResponse(*response) << std::flush;
  if (!response->OK) return fail(response->Error);
  return {};
}

// The major number of a "14.4.1" version; 0 when there is none.
int macOSMajor(std::string_view version) {
  int major = 0;
  std::from_chars(version.data(), version.data() + version.size(), major);
  return major;
}

}  // namespace

std::string runtimeVersion(const Runner& run) {
  auto out = run(kSwVers, {"-productVersion"});
  if (!out) return "";
  return std::string(trimSpace(*out));
}

Result<void> client(const std::string& action, const std::string& domain, const CommandLineSetup& setup,
                    std::ostream& out) {
  if (action == "doctor") {
    auto yesNo = [](bool b) { return b ? "есть" : "нет"; };
    const std::string version = runtimeVersion(setup.run);
    const bool listening = pathExists(setup.socketPath);
    out << "macOS: " << version << "; профиль: " << yesNo(pathExists(setup.profilePath))
        << "; helper socket: " << yesNo(listening) << "\n";
    // From macOS 13 the user can switch the helper's launchd job off in
    // System Settings, and launchd then never starts it.
    if (!listening && macOSMajor(version) >= kBackgroundItemsMacOS) out << kBackgroundItemsHint << "\n";
    // The only copy of the servers a torn record held, until an admin has
    // looked at it.
    for (const std::string& aside : setAsideDNSRecords(setup.dnsRecordPath)) {
      out << "прежние серверы DNS не восстановлены: их запись повреждена и отложена в " << aside
          << "; проверьте DNS в настройках сети и удалите этот файл\n";
    }
    out << std::flush;
    return {};
  }
  if (action == "uninstall") return fail(kUninstallRefusal);
  return exchange(Request{action, domain}, setup.socketPath, out);
}

int runCommandLine(const std::vector<std::string>& args, const CommandLineSetup& setup, std::ostream& out,
                   std::ostream& err) {
  if (args.empty()) {
    err << kUsage << '\n';
    return kArgumentError;
  }
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());

  if (command == "serve") {
    if (rest.size() != 1) return kArgumentError;
    auto owner = parseOwner(rest[0]);
    if (!owner) return kArgumentError;
    return report(setup.serve(*owner), err);
  }
  if (command == "validate-profile") {
    if (rest.size() != 1) return kArgumentError;
    return report(validateProfile(rest[0], out), err);
  }
  if (command == "help" || command == "-h" || command == "--help") {
    if (rest.empty()) {
      out << helpText() << std::flush;
      return 0;
    }
    if (rest.size() > 1) return report(fail(kHelpUsage), err);
    if (auto text = commandHelp(rest[0])) {
      out << *text << std::flush;
      return 0;
    }
    err << kUnknownCommand << '\n' << unknownCommandHint(rest[0]) << '\n';
    return 1;
  }
  if (command == "version" || command == "--version") {
    // The release of this executable, for reports.
    if (!rest.empty()) return kArgumentError;
    out << kVersion << '\n';
    return 0;
  }
  if (command == "exclude") {
    auto request = excludeRequest(rest);
    if (!request) return report(fail(kExcludeUsage), err);
    return report(client(request->Action, request->Domain, setup, out), err);
  }
  if (command == "killswitch") {
    if (rest.size() != 1 || (rest[0] != "on" && rest[0] != "off")) return report(fail(kKillSwitchUsage), err);
    return report(client("killswitch_" + rest[0], "", setup, out), err);
  }
  if (command == "doctor" || command == "connect" || command == "disconnect" || command == "status" ||
      command == "diagnose" || command == "uninstall") {
    return report(client(command, "", setup, out), err);
  }
  // The first line is what scripts may look for; the second helps a person.
  err << kUnknownCommand << '\n' << unknownCommandHint(command) << '\n';
  return 1;
}

int runCommandLine(int argc, char** argv, ServeFunction serve) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  CommandLineSetup setup;
  setup.serve = std::move(serve);
  return runCommandLine(args, setup, std::cout, std::cerr);
}

}  // namespace qv
