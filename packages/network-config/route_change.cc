#include "network-config/route_change.h"

#include "shared/constants.h"
#include "shared/strings.h"

namespace qv {

namespace {

constexpr std::string_view kSocketWarning = "route: writing to routing socket:";

// The reason at the end of an echoed "add ..." or "delete ..." line: the
// destination part ends at the first ": ", an optional "gateway <gw>" part
// follows, and whatever comes after the next ": " is the kernel's refusal.
std::optional<std::string> echoRefusal(std::string_view line) {
  if (!line.starts_with("add ") && !line.starts_with("delete ") && !line.starts_with("change ")) return std::nullopt;
  auto parts = split(line, ": ");
  std::size_t reasonFrom = 1;
  if (parts.size() > 1 && parts[1].starts_with("gateway ")) reasonFrom = 2;
  if (parts.size() <= reasonFrom) return std::nullopt;
  std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(reasonFrom), parts.end());
  std::string reason(trimSpace(join(rest, ": ")));
  if (reason.empty()) return std::nullopt;
  return reason;
}

// True when some line is the echo of an add, delete or change.
bool routeEchoed(std::string_view output) {
  for (const auto& piece : split(output, "\n")) {
    std::string_view line = trimSpace(piece);
    if ((line.starts_with("add ") || line.starts_with("delete ") || line.starts_with("change ")) &&
        line.find(": ") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> routeRefusal(std::string_view output) {
  for (const auto& piece : split(output, "\n")) {
    std::string_view line = trimSpace(piece);
    if (line.starts_with(kSocketWarning)) {
      std::string reason(trimSpace(line.substr(kSocketWarning.size())));
      if (!reason.empty()) return reason;
      continue;
    }
    if (auto reason = echoRefusal(line)) return reason;
  }
  return std::nullopt;
}

Result<void> routeChange(const Runner& run, const std::vector<std::string>& args) {
  auto out = run(kRoute, args);
  if (!out) return fail(out.error());
  if (auto reason = routeRefusal(*out)) {
    return fail(Error::wrap(std::string(kRoute) + ": ", Error(*reason), ": " + std::string(trimSpace(*out))));
  }
  // A change that went through is echoed; output without the echo (empty,
  // garbled) proves nothing, and a route wrongly taken as gone or made
  // would be left behind or missed.
  if (!routeEchoed(*out)) {
    return fail(Error::wrap(std::string(kRoute) + ": ", Error("изменение маршрута не подтверждено"),
                            ": " + std::string(trimSpace(*out))));
  }
  return {};
}

}  // namespace qv
