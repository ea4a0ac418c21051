// Shared by Linux and macOS.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "shared/platform.h"

namespace qv::platform {

void setSpawnFlags(posix_spawnattr_t* attr, short* flags);  // per platform
char** currentEnviron();                                    // per platform

Result<pid_t> spawn(const std::string& path, const std::vector<std::string>& args, const SpawnOptions& opts) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  char** env = currentEnviron();
  if (opts.env) {
    for (const auto& e : *opts.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto stream = [&](int fd, int target, int mode) {
    if (fd >= 0) {
      posix_spawn_file_actions_adddup2(&fa, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", mode, 0);
    }
  };
  stream(opts.stdinFd, 0, O_RDONLY);
  stream(opts.stdoutFd, 1, O_WRONLY);
  if (opts.stderrFd >= 0 && opts.stderrFd == opts.stdoutFd) {
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else {
    stream(opts.stderrFd, 2, O_WRONLY);
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  setSpawnFlags(&attr, &flags);
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(Error::sys("fork/exec " + path, rc));
  return pid;
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** e = currentEnviron(); e && *e; ++e) out.emplace_back(*e);
  return out;
}

bool sendAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, sendFlags());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace qv::platform
