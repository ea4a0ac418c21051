// The one place where Linux and macOS differ: process spawning details, the
// environment, pipes and sockets with close-on-exec, SIGPIPE suppression and
// the peer credentials of a Unix socket. platform_posix.cc holds what both
// share; platform_linux.cc and platform_macos.cc hold the rest, chosen by
// the build.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shared/error.h"

namespace qv::platform {

struct SpawnOptions {
  // Full environment of the child; when absent the caller's own is used.
  const std::vector<std::string>* env = nullptr;
  // Descriptors for the child's standard streams; -1 means the null device.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
};

// Starts path with args (argv[0] is path itself) without a shell. The child
// starts with an empty signal mask and default signal dispositions, whatever
// the caller has blocked, and inherits no descriptor but the three given.
Result<pid_t> spawn(const std::string& path, const std::vector<std::string>& args, const SpawnOptions& opts);

// Waits for the child pid to end, up to limit, without polling: the wait
// status of the reaped child, or nothing when it is still running at the
// limit (it is then neither signalled nor reaped).
Result<std::optional<int>> waitExit(pid_t pid, std::chrono::milliseconds limit);

// A close-on-exec descriptor that turns readable once the child pid has
// ended, to poll together with others (the child is not reaped); -1 where
// none can be made (an old kernel, or the child ended already): the caller
// then looks with waitpid() now and then.
int exitDescriptor(pid_t pid);

// The calling process's environment as "KEY=value" entries.
std::vector<std::string> environment();

// A pipe whose both ends are close-on-exec: {read end, write end}.
Result<std::pair<int, int>> makePipe();

// A Unix stream socket that is close-on-exec and never raises SIGPIPE.
Result<int> unixStreamSocket();

// accept() giving a close-on-exec descriptor that never raises SIGPIPE.
Result<int> acceptConnection(int listenFd);

// Flags for send() that keep a vanished peer from raising SIGPIPE (0 where
// every socket made here carries SO_NOSIGPIPE instead).
int sendFlags();

// Writes all of data, without SIGPIPE; returns false on failure.
bool sendAll(int fd, const void* data, std::size_t size);

// Flushes fd's data to the drive itself, as fsync() does on Linux. On macOS
// fsync() leaves it in the drive's cache, where a power loss can lose it
// after a later rename has reached the disk; F_FULLFSYNC is used there (with
// fsync() on file systems that do not support it). 0, or -1 with errno.
int syncToStorage(int fd);

// Effective user id of the process at the other end of a connected Unix
// socket, as the kernel recorded it when the connection was made.
Result<uid_t> peerUID(int fd);

}  // namespace qv::platform
