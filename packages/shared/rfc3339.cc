/*
 * Converts between instants and RFC 3339 text. An instant is a count of nanoseconds since 1970 in
 * UTC plus a zone offset, and the offset affects only how it is written, not which moment it is.
 * Formatting adds the offset, splits the sum into days and seconds of the day, and turns the days
 * into a date; parsing runs the same steps backwards and subtracts the offset. Divisions that may
 * meet negative values go through floorDiv, so times before 1970 work alike.
 */
#include "shared/rfc3339.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

namespace qv {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Rounds down where "/" rounds toward zero. One nanosecond before 1970 is in second -1: -1 /
// 1000000000 gives 0 with a remainder, the signs differ, so q becomes -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (H. Hinnant's civil-date algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // belong to the year before.
  y -= m <= 2;
  const std::int64_t era = floorDiv(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 moves day 0 to 1970-01-01. That date gives year
  // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only on the era's final
  // day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// m must be 1-12, as it indexes the table; the parser tests the month first.
unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) return 29;
  return days[m - 1];
}

// Date and time to the second in the instant's own zone, without the offset.
std::string dateTime(const Time& t) {
  const std::int64_t local = floorDiv(t.unixNanos, kNanosPerSecond) + t.offsetSeconds;
  const std::int64_t days = floorDiv(local, kSecondsPerDay);
  // In 0..86399 even for negative times: local -1 is day -1, second 86399, or 23:59:59 on
  // 1969-12-31.
  const std::int64_t secs = local - days * kSecondsPerDay;
  const Civil c = civilFromDays(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(c.year), c.month,
                c.day, static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return buf;
}

std::string zone(const Time& t) {
  if (t.offsetSeconds == 0) return "Z";
  // The sign is printed separately, so the division works on the magnitude: -19800 seconds are 330
  // minutes, "-05:30".
  const std::int32_t minutes = (t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds) / 60;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return buf;
}

// out is meaningful only when the result is true.
bool digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

}  // namespace

std::int64_t Time::unixSeconds() const { return floorDiv(unixNanos, kNanosPerSecond); }

Time Time::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  Time t;
  t.unixNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::time_t secs = static_cast<std::time_t>(t.unixSeconds());
  std::tm tm{};
  if (::localtime_r(&secs, &tm) != nullptr) t.offsetSeconds = static_cast<std::int32_t>(tm.tm_gmtoff);
  return t;
}

std::string formatRFC3339(const Time& t) { return dateTime(t) + zone(t); }

std::string formatRFC3339Nano(const Time& t) {
  std::string out = dateTime(t);
  // Counted up from the floored second, so never negative: -1 ns gives 999999999.
  std::int64_t frac = t.unixNanos - floorDiv(t.unixNanos, kNanosPerSecond) * kNanosPerSecond;
  if (frac != 0) {
    char buf[16];
    // Nine digits first, then trailing zeros go: ".500000000" becomes ".5". As frac is not zero,
    // the loop stops before the point.
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + zone(t);
}

std::optional<Time> parseRFC3339(std::string_view s) {
  unsigned year, month, day, hour, minute, second;
  // The length test must come before s[4] and the later indexes, which it keeps inside the text.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    const std::size_t n = pos - start;
    if (n < 1 || n > 9) return std::nullopt;
    // Missing places count as zeros: ".25" is 250000000 ns. More than nine digits are refused, not
    // rounded.
    for (std::size_t i = 0; i < 9; ++i) frac = frac * 10 + (i < n ? s[start + i] - '0' : 0);
  }
  std::int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    unsigned oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = static_cast<std::int32_t>(oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  // The text gives local time, so the offset is subtracted: 12:00 at +02:00 is 10:00 UTC.
  const std::int64_t secs =
      daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  constexpr std::int64_t maxSecs = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond;
  constexpr std::int64_t minSecs = std::numeric_limits<std::int64_t>::min() / kNanosPerSecond;
  // Keep secs*1e9 + frac inside int64 (the edge seconds are refused whole).
  if (secs >= maxSecs || secs <= minSecs) return std::nullopt;
  return Time{secs * kNanosPerSecond + frac, offset};
}

}  // namespace qv
