#include "macos-daemon/cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "macos-daemon/help.h"
#include "macos-daemon/test_support.h"
#include "shared/atomic_file.h"
#include "shared/build_config.h"

namespace qv {
namespace {

using testing::OneShotServer;
using testing::runQuorvane;
using testing::TempDir;

const std::string kUsageLine =
    "Использование: quorvane doctor|connect|disconnect|status|diagnose|exclude list|add|remove\n";
const std::string kExcludeUsageLine = "использование: quorvane exclude list|add|remove [домен]\n";

TEST(CommandLineBinary, LocalAnswersAndArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{}, 2, kUsageLine},
      {{"serve"}, 2, ""},
      {{"serve", "501", "502"}, 2, ""},
      {{"serve", "abc"}, 2, ""},
      {{"serve", "12a"}, 2, ""},
      {{"serve", ""}, 2, ""},
      {{"serve", " 501"}, 2, ""},
      {{"serve", "+"}, 2, ""},
      {{"serve", "+-5"}, 2, ""},
      {{"serve", "99999999999999999999"}, 2, ""},
      {{"validate-profile"}, 2, ""},
      {{"validate-profile", "a", "b"}, 2, ""},
      {{"exclude"}, 1, kExcludeUsageLine},
      {{"exclude", "add"}, 1, kExcludeUsageLine},
      {{"exclude", "remove"}, 1, kExcludeUsageLine},
      {{"exclude", "list", "example.com"}, 1, kExcludeUsageLine},
      {{"exclude", "add", "a.com", "b.com"}, 1, kExcludeUsageLine},
      {{"exclude", "show"}, 1, kExcludeUsageLine},
      {{"exclude", "LIST"}, 1, kExcludeUsageLine},
      {{"killswitch"}, 1, "использование: quorvane killswitch on|off\n"},
      {{"killswitch", "ON"}, 1, "использование: quorvane killswitch on|off\n"},
      {{"killswitch", "toggle"}, 1, "использование: quorvane killswitch on|off\n"},
      {{"killswitch", "on", "now"}, 1, "использование: quorvane killswitch on|off\n"},
      {{"uninstall"}, 1, "для удаления запустите scripts/uninstall-macos с подтверждением\n"},
      {{"uninstall", "--yes"}, 1, "для удаления запустите scripts/uninstall-macos с подтверждением\n"},
      {{"Status"}, 1, "неизвестная команда\nВозможно, имелось в виду: quorvane status; все команды: quorvane help\n"},
      {{"conect"}, 1, "неизвестная команда\nВозможно, имелось в виду: quorvane connect; все команды: quorvane help\n"},
      {{""}, 1, "неизвестная команда\nВсе команды: quorvane help\n"},
  };
  for (const auto& c : cases) {
    auto r = runQuorvane(c.args);
    std::string name = "quorvane";
    for (const auto& a : c.args) name += " '" + a + "'";
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, c.err) << name;
  }

  // The release, for the app's report.
  auto version = runQuorvane({"version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string(kVersion) + "\n");
  EXPECT_EQ(runQuorvane({"version", "x"}).status, 2);
  EXPECT_EQ(runQuorvane({"--version"}).out, std::string(kVersion) + "\n");
}

TEST(CommandLineBinary, ServiceCommandsWithoutService) {
  // Only safe while no service listens on the real socket.
  if (pathExists(kSocketPath)) GTEST_SKIP() << kSocketPath << " exists";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"status"}, {"connect", "extra"}, {"exclude", "list"}, {"exclude", "add", "a.com"}}) {
    auto r = runQuorvane(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_TRUE(r.err.starts_with("helper не установлен или не запущен: connect /var/run/quorvane.sock: "))
        << r.err;
    EXPECT_TRUE(r.err.ends_with("\n"));
  }

  auto doctor = runQuorvane({"doctor", "ignored"});
  EXPECT_EQ(doctor.status, 0);
  EXPECT_EQ(doctor.err, "");
  EXPECT_TRUE(doctor.out.starts_with("macOS: ")) << doctor.out;
  EXPECT_TRUE(doctor.out.ends_with(std::string("; профиль: ") + (pathExists(kProfilePath) ? "есть" : "нет") +
                                   "; helper socket: нет\n"))
      << doctor.out;
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(const std::vector<std::string>& args, const CommandLineSetup& setup) {
  std::ostringstream out, err;
  int status = runCommandLine(args, setup, out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandLine, ExchangeWithService) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string reply;  // raw bytes the service sends
    std::string wantSent;
    Outcome want;
  };
  const std::string upPrinted = "{\n  \"ok\": true,\n  \"status\": \"connected\",\n  \"rx\": 1,\n  \"tx\": 2\n}\n";
  const Case cases[] = {
      {"status answered",
       {"status"},
       "{\"ok\":true,\"status\":\"connected\",\"rx\":1,\"tx\":2}\n",
       "{\"action\":\"status\"}\n",
       {0, upPrinted, ""}},
      {"unknown keys dropped from the printed answer",
       {"connect", "ignored", "words"},
       "{\"ok\":true,\"newer\":[1],\"status\":\"connected\",\"rx\":1,\"tx\":2}",
       "{\"action\":\"connect\"}\n",
       {0, upPrinted, ""}},
      {"domain sent as typed",
       {"exclude", "add", "Пример.РФ/<x>"},
       "{\"ok\":true,\"rx\":0,\"tx\":0}\n",
       "{\"action\":\"exclude_add\",\"domain\":\"Пример.РФ/\\u003cx\\u003e\"}\n",
       {0, "{\n  \"ok\": true,\n  \"rx\": 0,\n  \"tx\": 0\n}\n", ""}},
      {"exclude remove and list",
       {"exclude", "remove", "a.com"},
       "{\"ok\":true,\"rx\":0,\"tx\":0}\n",
       "{\"action\":\"exclude_remove\",\"domain\":\"a.com\"}\n",
       {0, "{\n  \"ok\": true,\n  \"rx\": 0,\n  \"tx\": 0\n}\n", ""}},
      {"kill switch on, blocked",
       {"killswitch", "on"},
       "{\"ok\":true,\"status\":\"disconnected\",\"rx\":0,\"tx\":0,\"kill_switch\":true,\"blocked\":\"заблокировано\"}\n",
       "{\"action\":\"killswitch_on\"}\n",
       {0,
        "{\n  \"ok\": true,\n  \"status\": \"disconnected\",\n  \"rx\": 0,\n  \"tx\": 0,\n  \"kill_switch\": true,\n"
        "  \"blocked\": \"заблокировано\"\n}\n",
        ""}},
      {"kill switch off",
       {"killswitch", "off"},
       "{\"ok\":true,\"status\":\"disconnected\",\"rx\":0,\"tx\":0}\n",
       "{\"action\":\"killswitch_off\"}\n",
       {0, "{\n  \"ok\": true,\n  \"status\": \"disconnected\",\n  \"rx\": 0,\n  \"tx\": 0\n}\n", ""}},
      {"refusal printed and reported",
       {"disconnect"},
       "{\"ok\":false,\"status\":\"disconnected\",\"error\":\"не вышло\",\"rx\":0,\"tx\":0}\n",
       "{\"action\":\"disconnect\"}\n",
       {1, "{\n  \"ok\": false,\n  \"status\": \"disconnected\",\n  \"error\": \"не вышло\",\n  \"rx\": 0,\n  \"tx\": 0\n}\n",
        "не вышло\n"}},
      {"error state without a message gives an empty line",
       {"status"},
       "{\"ok\":false,\"status\":\"error\",\"rx\":0,\"tx\":0}\n",
       "{\"action\":\"status\"}\n",
       {1, "{\n  \"ok\": false,\n  \"status\": \"error\",\n  \"rx\": 0,\n  \"tx\": 0\n}\n", "\n"}},
      {"closed without an answer",
       {"diagnose"},
       "",
       "{\"action\":\"diagnose\"}\n",
       {1, "", "helper закрыл соединение без ответа\n"}},
      {"answer that is not JSON",
       {"status"},
       "<html>",
       "{\"action\":\"status\"}\n",
       {1, "", ""}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    CommandLineSetup setup;
    setup.socketPath = dir / "q.sock";
    OneShotServer server(setup.socketPath, c.reply);
    auto got = run(c.args, setup);
    EXPECT_EQ(server.received(), c.wantSent) << c.name;
    EXPECT_EQ(got.status, c.want.status) << c.name;
    EXPECT_EQ(got.out, c.want.out) << c.name;
    if (c.want.err.empty() && got.status != 0) {
      EXPECT_TRUE(got.err.starts_with("ответ helper не разобран: ")) << c.name << ": " << got.err;
    } else {
      EXPECT_EQ(got.err, c.want.err) << c.name;
    }
  }
}

TEST(CommandLine, NoServiceAndStaleSocket) {
  TempDir dir;
  CommandLineSetup setup;
  setup.socketPath = dir / "q.sock";
  auto missing = run({"status"}, setup);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "helper не установлен или не запущен: connect " + setup.socketPath +
                             ": No such file or directory\n");

  // A socket file nobody listens on any more.
  auto fd = listenUnix(setup.socketPath);
  ASSERT_TRUE(fd);
  ::close(*fd);
  auto stale = run({"status"}, setup);
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.out, "");
  EXPECT_EQ(stale.err, "helper не установлен или не запущен: connect " + setup.socketPath +
                           ": Connection refused\n");
}

TEST(CommandLine, Doctor) {
  TempDir dir;
  CommandLineSetup setup;
  setup.socketPath = dir / "q.sock";
  setup.profilePath = dir / "profile.conf";
  std::vector<std::string> calls;
  std::string version = " 14.4.1\n";
  bool versionFails = false;
  setup.run = [&](const std::string& name, const std::vector<std::string>& args) -> Result<std::string> {
    calls.push_back(name);
    for (const auto& a : args) calls.push_back(a);
    if (versionFails) return fail("sw_vers: exit status 1: ");
    return version;
  };

  // Without the socket, a Mac that can switch the helper's job off in
  // System Settings is told where.
  const std::string hint =
      "Проверьте, что фоновая служба Quorvane разрешена: Системные настройки → Основные → Объекты входа → "
      "Разрешить в фоне.\n";
  EXPECT_EQ(run({"doctor"}, setup).out, "macOS: 14.4.1; профиль: нет; helper socket: нет\n" + hint);
  EXPECT_EQ(calls, (std::vector<std::string>{"/usr/bin/sw_vers", "-productVersion"}));
  version = "12.7.4\n";
  EXPECT_EQ(run({"doctor"}, setup).out, "macOS: 12.7.4; профиль: нет; helper socket: нет\n");
  version = "14.4.1\n";

  // Links are followed: a dangling one counts as missing.
  { std::ofstream(setup.profilePath) << "x"; }
  ASSERT_EQ(::symlink((dir / "gone").c_str(), setup.socketPath.c_str()), 0);
  EXPECT_EQ(run({"doctor"}, setup).out, "macOS: 14.4.1; профиль: есть; helper socket: нет\n" + hint);
  { std::ofstream(dir / "gone") << ""; }
  versionFails = true;
  auto r = run({"doctor"}, setup);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "macOS: ; профиль: есть; helper socket: есть\n");
  EXPECT_EQ(r.err, "");

  // A DNS record set aside is named until it is gone.
  versionFails = false;
  setup.dnsRecordPath = dir / "dns-restore.json";
  { std::ofstream(setup.dnsRecordPath) << "{}"; }
  { std::ofstream(setup.dnsRecordPath + ".damaged-2") << ""; }
  { std::ofstream(setup.dnsRecordPath + ".damaged") << ""; }
  const std::string note = "прежние серверы DNS не восстановлены: их запись повреждена и отложена в ";
  const std::string advice = "; проверьте DNS в настройках сети и удалите этот файл\n";
  EXPECT_EQ(run({"doctor"}, setup).out, "macOS: 14.4.1; профиль: есть; helper socket: есть\n" + note +
                                            setup.dnsRecordPath + ".damaged" + advice + note + setup.dnsRecordPath +
                                            ".damaged-2" + advice);
  std::filesystem::remove(setup.dnsRecordPath + ".damaged");
  std::filesystem::remove(setup.dnsRecordPath + ".damaged-2");
  EXPECT_EQ(run({"doctor"}, setup).out, "macOS: 14.4.1; профиль: есть; helper socket: есть\n");
}

TEST(CommandLine, ValidateProfile) {
  TempDir dir;
  CommandLineSetup setup;
  const std::string path = dir / "profile.conf";
  // The installed profile's owner check is not made here: the user's own
  // file passes.
  // Any mode that keeps group and others out passes, as its help says.
  for (mode_t mode : {0600, 0400, 0700}) {
    const std::string own = dir / ("own-" + std::to_string(mode) + ".conf");
    testing::writeFile(own, testing::kExampleProfile, mode, 501);
    auto good = run({"validate-profile", own}, setup);
    EXPECT_EQ(good.status, 0) << std::oct << mode;
    EXPECT_EQ(good.out, "Профиль прошёл локальную проверку формата\n");
    EXPECT_EQ(good.err, "");
  }
  EXPECT_NE(commandHelp("validate-profile")->find("0600, 0400, 0700"), std::string::npos);

  for (const auto& [text, mode] : {std::pair{testing::kExampleProfile, 0640}, std::pair{std::string("junk\n"), 0600}}) {
    testing::writeFile(path, text, static_cast<mode_t>(mode), 501);
    auto bad = run({"validate-profile", path}, setup);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(bad.err.ends_with("\n") && bad.err.size() > 1) << bad.err;
    EXPECT_EQ(bad.err.find("AQIDBAUG"), std::string::npos);
  }
  EXPECT_EQ(run({"validate-profile", dir / "missing"}, setup).status, 1);
}

TEST(CommandLine, ServeOwnerParsing) {
  std::vector<std::int64_t> owners;
  CommandLineSetup setup;
  setup.serve = [&](std::int64_t owner) -> Result<void> {
    owners.push_back(owner);
    if (owner <= 0) return fail("неверный UID владельца");
    return {};
  };
  EXPECT_EQ(run({"serve", "501"}, setup).status, 0);
  EXPECT_EQ(run({"serve", "+502"}, setup).status, 0);
  auto refused = run({"serve", "-3"}, setup);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "неверный UID владельца\n");
  EXPECT_EQ(run({"serve", "0"}, setup).status, 1);
  EXPECT_EQ(owners, (std::vector<std::int64_t>{501, 502, -3, 0}));
}

// What a person types to find out what the program does.
TEST(CommandLine, Help) {
  CommandLineSetup setup;
  const std::string list = helpText();
  EXPECT_TRUE(list.starts_with("Использование: quorvane <команда> [аргументы]\n")) << list;
  for (const char* word :
       {"connect", "disconnect", "status", "diagnose", "doctor", "exclude list", "exclude add <домен>",
        "exclude remove <домен>", "killswitch on|off", "validate-profile <файл>", "version", "help [команда]",
        "serve <UID>", "uninstall"}) {
    EXPECT_NE(list.find("\n  " + std::string(word) + " "), std::string::npos) << word;
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // "list": the whole list
    std::string err;
  };
  const std::string unknown = "неизвестная команда\n";
  const Case cases[] = {
      {{"help"}, 0, "list", ""},
      {{"-h"}, 0, "list", ""},
      {{"--help"}, 0, "list", ""},
      {{"-h", "connect"}, 0, *commandHelp("connect"), ""},
      {{"help", "exclude"}, 0, *commandHelp("exclude"), ""},
      {{"help", "validate-profile"}, 0, *commandHelp("validate-profile"), ""},
      {{"help", "killswitch"}, 0, *commandHelp("killswitch"), ""},
      // A word one edit away from a command names it; a far one does not.
      {{"help", "stauts"}, 1, "", unknown + "Возможно, имелось в виду: quorvane status; все команды: quorvane help\n"},
      {{"help", "tunnel"}, 1, "", unknown + "Все команды: quorvane help\n"},
      {{"help", "a", "b"}, 1, "", "использование: quorvane help [команда]\n"},
      {{"-help"}, 1, "", unknown + "Возможно, имелось в виду: quorvane help; все команды: quorvane help\n"},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += " " + a;
    auto r = run(c.args, setup);
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_EQ(r.out, c.out == "list" ? list : c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
  }
  EXPECT_EQ(*commandHelp("connect"), "Использование: quorvane connect\n\n" +
                                         std::string("Служба проверяет профиль и сеть, запускает движок, направляет маршруты\n"
                                                     "IPv4 и DNS основной сетевой службы в туннель и до 12 секунд ждёт\n"
                                                     "рукопожатия с сервером. Печатает состояние (JSON); код выхода 1, если\n"
                                                     "подключиться не удалось: сделанное тогда откатывается, а что откатить не\n"
                                                     "удалось, называет ошибка. Блокировка Kill Switch остаётся до отключения.\n"));
}

TEST(CommandLine, NearestCommand) {
  struct Case {
    const char* word;
    const char* meant;  // nullptr: none
  };
  const Case cases[] = {
      {"conect", "connect"},      // dropped
      {"connectt", "connect"},    // added
      {"connecr", "connect"},     // changed
      {"cnonect", "connect"},     // swapped neighbours
      {"disconect", "disconnect"},
      {"exlcude", "exclude"},
      {"verison", "version"},
      {"hepl", "help"},
      {"connect", nullptr},       // a command itself
      {"cnnct", nullptr},         // two edits
      {"vpn", nullptr},
      {"", nullptr},
      {"подключить", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> want = c.meant ? std::optional<std::string>(c.meant) : std::nullopt;
    EXPECT_EQ(nearestCommand(c.word), want) << c.word;
  }
}

}  // namespace
}  // namespace qv
