// Whole-file reading and replacing for the helper's records. A replaced file
// is never seen half-written: the new content goes to a temporary file that
// is flushed to stable storage and then renamed over the old one.
#pragma once

#include <string>
#include <string_view>

#include "shared/error.h"

namespace qv {

// Writes data to tmpPath (created with mode 0600, or truncated; a symbolic
// link there is refused), flushes it and renames it over path. The first
// failing step's error is returned; the temporary file is removed then.
Result<void> replaceFile(const std::string& path, const std::string& tmpPath, std::string_view data);

// The whole content of path. A missing file gives an error whose
// isNotExist() is true.
Result<std::string> readFile(const std::string& path);

// True when a status query of path, following links, succeeds.
bool pathExists(const std::string& path);

}  // namespace qv
