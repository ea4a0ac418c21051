#include "shared/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shared/platform.h"

namespace qv {

namespace {

Result<void> writeAll(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::sys("write " + path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> replaceFile(const std::string& path, const std::string& tmpPath, std::string_view data) {
  int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(Error::sys("open " + tmpPath, errno));
  auto written = writeAll(fd, tmpPath, data);
  // Flushed to the drive before the rename, so the old file is never
  // replaced by one whose content did not reach the disk.
  if (written && platform::syncToStorage(fd) != 0) written = fail(Error::sys("sync " + tmpPath, errno));
  if (::close(fd) != 0 && written) written = fail(Error::sys("close " + tmpPath, errno));
  if (written && ::rename(tmpPath.c_str(), path.c_str()) != 0) {
    written = fail(Error::sys("rename " + tmpPath + " " + path, errno));
  }
  if (!written) ::unlink(tmpPath.c_str());
  return written;
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::sys("open " + path, errno));
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(Error::sys("read " + path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace qv
