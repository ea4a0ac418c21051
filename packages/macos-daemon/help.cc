#include "macos-daemon/help.h"

#include <algorithm>
#include <array>
#include <vector>

namespace qv {

namespace {

struct CommandHelp {
  std::string_view word;
  std::string_view synopsis;  // the command as typed, with its arguments
  std::string_view purpose;   // one line for the list
  std::string_view details;   // what help <command> adds
};

// In the order of the list.
constexpr std::array kCommands = {
    CommandHelp{"connect", "connect", "подключить туннель",
                "Служба проверяет профиль и сеть, запускает движок, направляет маршруты\n"
                "IPv4 и DNS основной сетевой службы в туннель и до 12 секунд ждёт\n"
                "рукопожатия с сервером. Печатает состояние (JSON); код выхода 1, если\n"
                "подключиться не удалось: сделанное тогда откатывается, а что откатить не\n"
                "удалось, называет ошибка. Блокировка Kill Switch остаётся до отключения.\n"},
    CommandHelp{"disconnect", "disconnect", "отключить туннель и вернуть сеть как была",
                "Возвращает маршруты и DNS, останавливает движок. Печатает состояние (JSON);\n"
                "код выхода 1, если что-то вернуть не удалось.\n"},
    CommandHelp{"status", "status", "состояние туннеля (JSON)",
                "Печатает состояние, время рукопожатия и счётчики трафика (JSON). Код\n"
                "выхода 1, если туннель в ошибке или служба не отвечает. Если в сети, куда\n"
                "перешёл Mac, туннель работать не может, состояние — reconnecting, а поле\n"
                "waiting объясняет почему: туннель ждёт и подключится сам.\n"},
    CommandHelp{"diagnose", "diagnose", "состояние и внешний IPv4-адрес через туннель (JSON)",
                "То же, что status, и внешний IPv4-адрес, который видят сайты через туннель.\n"},
    CommandHelp{"doctor", "doctor", "проверка установки без обращения к службе",
                "Печатает версию macOS и есть ли профиль и сокет службы. Службу не\n"
                "спрашивает; код выхода всегда 0.\n"},
    CommandHelp{"exclude", "exclude list|add|remove [домен]", "сайты, которые идут мимо туннеля",
                "exclude list             сайты-исключения с их адресами (JSON)\n"
                "exclude add <домен>      добавить сайт: его IPv4-адреса пойдут мимо туннеля\n"
                "exclude remove <домен>   убрать сайт из исключений\n"},
    CommandHelp{"killswitch", "killswitch on|off", "Kill Switch: без туннеля трафик не выходит",
                "killswitch on    включить: от начала подключения до отключения пользователем\n"
                "                 трафик выходит только через туннель; обрыв, ремонт и сбой\n"
                "                 службы его не выпускают\n"
                "killswitch off   выключить и снять блокировку\n"
                "Настройка сохраняется между перезапусками. Печатает состояние (JSON); код\n"
                "выхода 1, если блокировку поставить или снять не удалось.\n"},
    CommandHelp{"validate-profile", "validate-profile <файл>", "проверить файл профиля туннеля",
                "Проверяет формат профиля на этом Mac, без службы. Файл не должен быть\n"
                "доступен группе и остальным (подходят права 0600, 0400, 0700).\n"
                "Установленный профиль служба принимает строже: обычный файл root с\n"
                "правами ровно 0600.\n"},
    CommandHelp{"version", "version", "версия quorvane", "Печатает версию quorvane. То же: quorvane --version.\n"},
    CommandHelp{"help", "help [команда]", "эта справка или справка по одной команде",
                "Без команды печатает список команд. То же: quorvane -h, quorvane --help.\n"},
    CommandHelp{"serve", "serve <UID>", "служба helper; её запускает launchd от root",
                "Запускает службу для пользователя с этим UID. Вручную не запускается:\n"
                "её запускает launchd (задание com.quorvane.helper).\n"},
    CommandHelp{"uninstall", "uninstall", "подсказка, как удалить Quorvane",
                "Ничего не удаляет: удаление делает скрипт scripts/uninstall-macos.\n"},
};

const CommandHelp* findCommand(std::string_view word) {
  auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandHelp& c) { return c.word == word; });
  return it == kCommands.end() ? nullptr : &*it;
}

// Edits between a and b with adjacent swaps counting as one (optimal
// string alignment), by bytes: the command words are ASCII.
std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

}  // namespace

std::string helpText() {
  std::string text = "Использование: quorvane <команда> [аргументы]\n\nКоманды:\n";
  for (const CommandHelp& c : kCommands) {
    if (c.word == "exclude") {
      // Each form on a line of its own.
      text += "  exclude list               сайты-исключения (JSON)\n";
      text += "  exclude add <домен>        добавить сайт, который идёт мимо туннеля\n";
      text += "  exclude remove <домен>     убрать сайт из исключений\n";
      continue;
    }
    std::string line = "  " + std::string(c.synopsis);
    // Synopses are ASCII but for "<файл>", "<домен>" and "[команда]": pad
    // by characters, not bytes.
    std::size_t width = 0;
    for (unsigned char ch : c.synopsis) width += (ch & 0xC0) != 0x80;
    line += std::string(width < 27 ? 27 - width : 1, ' ');
    text += line + std::string(c.purpose) + "\n";
  }
  text += "\nСправка по команде: quorvane help <команда>; подробнее: man quorvane\n";
  return text;
}

std::optional<std::string> commandHelp(std::string_view command) {
  const CommandHelp* c = findCommand(command);
  if (c == nullptr) return std::nullopt;
  return "Использование: quorvane " + std::string(c->synopsis) + "\n\n" + std::string(c->details);
}

std::optional<std::string> nearestCommand(std::string_view word) {
  if (findCommand(word) != nullptr) return std::nullopt;
  for (const CommandHelp& c : kCommands) {
    if (editDistance(word, c.word) == 1) return std::string(c.word);
  }
  return std::nullopt;
}

std::string unknownCommandHint(std::string_view word) {
  if (auto meant = nearestCommand(word)) return "Возможно, имелось в виду: quorvane " + *meant + "; все команды: quorvane help";
  return "Все команды: quorvane help";
}

}  // namespace qv
