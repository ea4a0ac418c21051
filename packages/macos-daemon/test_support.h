// Helpers shared by the tests of this package: temporary folders (a plain one,
// and one laid out for Paths::Under), file reads and writes, a fake service
// socket that answers once, and a runner for the built executable. Scripted
// tools and the real macOS tool samples come from
// network-config/scripted_runner.h.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "macos-daemon/conn.h"
#include "shared/constants.h"
#include "shared/platform.h"

namespace qv::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A fresh folder with the run-time folders of Paths::Under created in it.
class TempRoot {
 public:
  TempRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-tunnel-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = tmpl;
    paths_ = Paths::Under(root_);
    std::filesystem::create_directories(paths_.runDir);
    std::filesystem::create_directories(paths_.engineSocketDir);
    std::filesystem::create_directories(paths_.installDir);
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const Paths& paths() const { return paths_; }

 private:
  std::string root_;
  Paths paths_;
};

// A well-formed profile with made-up keys.
inline const std::string kExampleProfile =
    "[Interface]\n"
    "PrivateKey = AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\n"
    "Address = 10.8.0.2/32\n"
    "DNS = 10.8.0.1\n"
    "ServerAddress = 10.8.0.1\n"
    "MTU = 1420\n"
    "H1 = 5\n"
    "H2 = 6\n"
    "H3 = 7\n"
    "H4 = 8\n"
    "[Peer]\n"
    "PublicKey = ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM=\n"
    "Endpoint = 203.0.113.10:51820\n"
    "AllowedIPs = 0.0.0.0/0\n"
    "PersistentKeepalive = 25\n";

// Writes text to path with the given mode and owner.
inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600, uid_t owner = 0) {
  { std::ofstream(path, std::ios::binary) << text; }
  ::chmod(path.c_str(), mode);
  if (::chown(path.c_str(), owner, 0) != 0) ADD_FAILURE() << "chown " << path;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Listens on path, accepts one connection, records what the client sent up
// to its first newline, answers with reply (if any) and closes.
class OneShotServer {
 public:
  OneShotServer(const std::string& path, std::string reply) {
    auto fd = listenUnix(path);
    if (!fd) {
      ADD_FAILURE() << fd.error().text();
      return;
    }
    listenFd_ = *fd;
    thread_ = std::thread([this, reply = std::move(reply)] {
      auto c = platform::acceptConnection(listenFd_);
      if (!c) return;
      Conn conn(*c, Conn::Clock::now() + std::chrono::seconds(10));
      char buf[4096];
      while (received_.find('\n') == std::string::npos) {
        auto n = conn.readSome(buf, sizeof buf);
        if (!n || *n == 0) break;
        received_.append(buf, *n);
      }
      if (!reply.empty()) (void)conn.writeAll(reply);
    });
  }
  ~OneShotServer() { join(); }
  // What the client sent; waits for the exchange to finish.
  const std::string& received() {
    join();
    return received_;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
  }
  int listenFd_ = -1;
  std::thread thread_;
  std::string received_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when not exited normally
  std::string out;
  std::string err;
};

// The built quorvane executable, found through the build folder CTest names.
inline std::string quorvaneBinary() {
  const char* dir = std::getenv("QUORVANE_BUILD_DIR");
  return std::string(dir ? dir : ".") + "/packages/macos-daemon/quorvane";
}

// Runs the built executable with args and collects its two output streams
// apart.
inline RunResult runQuorvane(const std::vector<std::string>& args) {
  TempDir dir;
  RunResult r;
  int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::SpawnOptions opts;
  opts.stdoutFd = out;
  opts.stderrFd = err;
  auto pid = platform::spawn(quorvaneBinary(), args, opts);
  ::close(out);
  ::close(err);
  if (!pid) {
    ADD_FAILURE() << pid.error().text();
    return r;
  }
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = readFile(dir / "out");
  r.err = readFile(dir / "err");
  return r;
}

}  // namespace qv::testing
