#include "macos-daemon/owned_profile.h"

#include <sys/stat.h>

#include <cerrno>

namespace qv {

Result<void> ownedProfile(const Paths& paths, Profile& out) {
  out = Profile{};
  struct stat st {};
  if (::lstat(paths.profile.c_str(), &st) != 0) return fail(Error::sys("lstat " + paths.profile, errno));
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0777) != 0600) {
    return fail("профиль должен быть обычным файлом с правами 0600");
  }
  if (st.st_uid != 0) return fail("профиль должен принадлежать root");
  return ParseProfile(paths.profile, out);
}

}  // namespace qv
