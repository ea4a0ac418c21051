// The site exceptions file: one small root-owned JSON file beside the helper,
// {"domains":[...]}, read afresh for every request and replaced atomically.
// Because it decides which addresses get routes outside the tunnel, it is
// trusted only as a regular root-owned file with mode 0600 whose every entry
// is already a canonical domain. Callers hold the helper's operation lock, so
// loads and saves never overlap.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shared/constants.h"
#include "shared/error.h"

namespace qv {

// At most this many sites; the same limit refuses an add beyond it.
inline constexpr std::size_t maxExclusions = kMaxExclusions;

inline constexpr char kExclusionsModeMessage[] = "файл исключений должен иметь права 0600";
inline constexpr char kExclusionsOwnerMessage[] = "файл исключений должен принадлежать root";
inline constexpr char kExclusionsTooManyMessage[] = "слишком много исключений";
inline constexpr char kExclusionsBadDomainMessage[] = "файл исключений содержит неверный домен";

// "достигнут лимит 32 сайтов": the refusal of an add beyond maxExclusions.
std::string exclusionsLimitMessage();

// Temporary files of a save: this prefix plus a random suffix, in the same
// folder as the exceptions file so that the final rename stays on one file
// system.
inline constexpr char kExclusionsTempPrefix[] = ".exclusions-";

// The file's record. "domains" null or absent reads as an empty list;
// unknown keys are ignored.
struct exclusionsConfig {
  std::vector<std::string> Domains;
};

// The stored domains in file order. A missing file is an empty list. A file
// that is not a regular 0600 file owned by root, lists more than
// maxExclusions entries or holds an entry that is not its own canonical form
// is refused as a whole with one of the messages above; read and JSON
// failures give the underlying error text.
Result<std::vector<std::string>> loadExclusions(const Paths& paths);
// The content checks of loadExclusions on the file's text: JSON, the
// entry limit, every entry in canonical form.
Result<std::vector<std::string>> decodeExclusions(std::string_view text);

// Replaces the whole file with the given list (compact JSON), through an
// exclusive 0600 temporary file that is flushed to disk and renamed over the
// old one. On any failure the old file is untouched and no temporary file is
// left behind.
Result<void> saveExclusions(const Paths& paths, const std::vector<std::string>& domains);

}  // namespace qv
