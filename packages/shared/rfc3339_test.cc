#include "shared/rfc3339.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

constexpr std::int64_t kSec = 1'000'000'000;

TEST(RFC3339, FormatsBothFormsAndReadsThemBack) {
  struct Case {
    Time t;
    const char* nano;
    const char* seconds;
  };
  const Case cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {{1714566896LL * kSec + 123456789, 3 * 3600}, "2024-05-01T15:34:56.123456789+03:00",
       "2024-05-01T15:34:56+03:00"},
      {{1714566896LL * kSec + 500000000, 0}, "2024-05-01T12:34:56.5Z", "2024-05-01T12:34:56Z"},
      {{1714566896LL * kSec + 120, -(5 * 3600 + 30 * 60)}, "2024-05-01T07:04:56.00000012-05:30",
       "2024-05-01T07:04:56-05:30"},
      // Leap day, and an instant before the epoch (the fraction counts forward).
      {{951782400LL * kSec, 0}, "2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {{-1, 0}, "1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatRFC3339Nano(c.t), c.nano);
    EXPECT_EQ(formatRFC3339(c.t), c.seconds);
    auto back = parseRFC3339(c.nano);
    ASSERT_TRUE(back) << c.nano;
    EXPECT_EQ(*back, c.t) << c.nano;
  }
}

TEST(RFC3339, ReadsOffsetsAndShortFractions) {
  auto t = parseRFC3339("2024-05-01T12:34:56.1+00:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->unixNanos, 1714566896LL * kSec + 100000000);
  EXPECT_EQ(formatRFC3339Nano(*t), "2024-05-01T12:34:56.1Z");
  t = parseRFC3339("2024-05-01T00:30:00-01:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->unixSeconds(), 1714527000);  // 01:30Z
  EXPECT_EQ(t->offsetSeconds, -3600);
}

TEST(RFC3339, RefusesMalformedText) {
  for (const char* bad : {"", "2024-05-01", "2024-05-01 12:34:56Z", "2024-05-01T12:34:56", "2024-13-01T00:00:00Z",
                          "2023-02-29T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z",
                          "2024-05-01T12:00:60Z", "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00.1234567890Z",
                          "2024-05-01T12:00:00+0300", "2024-05-01T12:00:00+24:00", "2024-05-01T12:00:00Zjunk",
                          "9999-12-31T23:59:59Z", "2024-5-01T12:00:00Z"}) {
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace qv
