// The installed profile as the helper uses it: the file itself (not a link
// to it) must be a regular root-owned file with permissions exactly 0600
// before it is parsed.
#pragma once

#include "shared/constants.h"
#include "shared/error.h"
#include "shared/profile.h"

namespace qv {

// Loads paths.profile with the ownership and mode checks, then ParseProfile.
// On error out holds whatever was read up to the failure; status shows those
// fields even then, connect refuses.
Result<void> ownedProfile(const Paths& paths, Profile& out);

}  // namespace qv
