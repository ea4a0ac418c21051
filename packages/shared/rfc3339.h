// Instants with the zone offset they were taken in, and their RFC 3339 text
// ("2024-05-01T12:34:56.5+03:00", "…Z" for UTC). The helper writes them into
// the state journal and the status answer; the app reads them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct Time {
  std::int64_t unixNanos = 0;     // nanoseconds since 1970-01-01T00:00:00Z
  std::int32_t offsetSeconds = 0;  // east of UTC; 0 is written as "Z"

  std::int64_t unixSeconds() const;  // rounded down
  bool operator==(const Time&) const = default;

  // The system clock with the machine's current local zone offset.
  static Time now();
};

// Date and time to the second with the zone offset ("2024-05-01T12:34:56Z").
std::string formatRFC3339(const Time& t);
// The same with the fraction to the nanosecond, trailing zeros dropped and no
// fraction at all when it is zero.
std::string formatRFC3339Nano(const Time& t);
// Reads either form back: "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to
// 9 digits, then "Z" or "±HH:MM". Fields out of range, or an instant outside
// what unixNanos holds, are refused.
std::optional<Time> parseRFC3339(std::string_view s);

}  // namespace qv
