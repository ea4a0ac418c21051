// Small text helpers shared by every package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Removes leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trimSpace(std::string_view s);
// Splits at every occurrence of sep (an empty input gives one empty piece).
std::vector<std::string> split(std::string_view s, std::string_view sep);
// Splits at runs of ASCII white space; no empty fields.
std::vector<std::string> fields(std::string_view s);
// True when a and b differ at most in the case of ASCII letters: the way
// record keys are matched when reading.
bool equalFoldASCII(std::string_view a, std::string_view b);
// Joins with sep between the pieces.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace qv
