#include "test_support.h"

#include "scenario.h"
#include "tools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace simmac::test {

namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string sourceDir() {
  const char* dir = std::getenv("QUORVANE_SOURCE_DIR");
  if (dir && *dir) return dir;
  // Run by hand from the build tree: the sources are next to the binary's
  // CMake cache, but the file's own path is the simplest guess.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

}  // namespace

std::string scenarioDir() { return sourceDir() + "/tests/sandbox/scenarios"; }

Mac scenario(const std::string& name) {
  return scenarioFromFile(scenarioDir() + "/" + name + ".json");
}

std::string fixture(const std::string& file) { return readWhole(std::string(SIMMAC_FIXTURES_DIR) + "/" + file); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

StateDir::StateDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "simmac-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

StateDir::~StateDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

struct Spawned {
  std::vector<std::string> argv, env;
  std::vector<char*> cargv, cenv;
};

Spawned prepare(const std::string& dir, const std::string& tool, const std::vector<std::string>& args,
                const std::vector<std::string>& extraEnv) {
  Spawned s;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("SIMMAC_STATE_DIR=", 0) != 0) s.env.emplace_back(*e);
  s.env.push_back("SIMMAC_STATE_DIR=" + dir);
  s.env.insert(s.env.end(), extraEnv.begin(), extraEnv.end());
  s.argv.push_back(tool);
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  for (auto& a : s.argv) s.cargv.push_back(a.data());
  s.cargv.push_back(nullptr);
  for (auto& e : s.env) s.cenv.push_back(e.data());
  s.cenv.push_back(nullptr);
  return s;
}

Outcome collect(const std::string& path, Spawned s);

}  // namespace

pid_t startBinary(const std::string& dir, const std::string& tool, const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv) {
  Spawned s = prepare(dir, tool, args, extraEnv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, SIMMAC_BINARY, &actions, nullptr, s.cargv.data(), s.cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " SIMMAC_BINARY);
  return pid;
}

bool waitForFile(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
    ::usleep(10000);
  }
  return false;
}

Outcome runBinary(const std::string& dir, const std::string& tool, const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv) {
  return collect(SIMMAC_BINARY, prepare(dir, tool, args, extraEnv));
}

Outcome runProgram(const std::string& path, const std::vector<std::string>& args) {
  Spawned s;
  for (char** e = environ; *e; ++e) s.env.emplace_back(*e);
  s.argv.push_back(path);
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  for (auto& a : s.argv) s.cargv.push_back(a.data());
  s.cargv.push_back(nullptr);
  for (auto& e : s.env) s.cenv.push_back(e.data());
  s.cenv.push_back(nullptr);
  return collect(path, std::move(s));
}

namespace {

Outcome collect(const std::string& path, Spawned s) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, s.cargv.data(), s.cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + path);

  Outcome result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

Call rootCall(std::vector<std::string> args, std::int64_t now) { return Call{std::move(args), 0, now}; }

Mac connectedMac() {
  Mac mac = scenario("home-wifi");
  mac.interfaces.push_back(makeInterface("utun4", 19, 0x8051, 1380));
  for (auto args : std::vector<std::vector<std::string>>{
           {"-n", "add", "-inet", "-host", "203.0.113.10", "192.168.1.1"},
           {"-n", "add", "-inet", "0.0.0.0/1", "-interface", "utun4"},
           {"-n", "add", "-inet", "128.0.0.0/1", "-interface", "utun4"},
           {"-n", "add", "-inet", "-host", "93.184.216.34", "192.168.1.1"}}) {
    Outcome o = routeTool(mac, rootCall(args));
    if (!o.err.empty()) throw std::runtime_error("route " + args[4] + ": " + o.err);
  }
  return mac;
}

}  // namespace simmac::test
