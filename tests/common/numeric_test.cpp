/*
 * Tables of inputs for the numeric helpers. checked_ms turns a double into whole milliseconds,
 * rounding halves away from zero. It gives 0 for NaN and negatives, and the uint64 maximum at 2^64
 * and above. usable_frame_rate accepts only finite positive rates. The add and subtract helpers
 * stop at the ends instead of wrapping.
 */
#include "common/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velko {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(CheckedMs, RoundsHalfAwayAndSaturatesInsteadOfUndefinedConversions) {
  struct Case {
    double in;
    std::uint64_t want;
  };
  // -0.5 would round away to -1 and is then clamped to 0. 2^53+1 is stored as 2^53, so that is the
  // value expected.
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {0.49, 0},
      {0.5, 1},
      {1.5, 2},
      {2.4999, 2},
      {-0.5, 0},
      {-1e300, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), 0},
      {1e300, kMax},
      {18446744073709551616.0, kMax},                  // 2^64
      {18446744073709549568.0, 18446744073709549568u},  // the largest double below 2^64
      {9007199254740993.0, 9007199254740992u},          // 2^53 + 1 is not a double
      {60000.0, 60000},
  };
  for (const Case& c : cases) EXPECT_EQ(checked_ms(c.in), c.want) << c.in;
}

TEST(FrameRate, CountsOnlyWhenFiniteAndPositive) {
  EXPECT_TRUE(usable_frame_rate(25.0));
  EXPECT_TRUE(usable_frame_rate(1e-300));
  EXPECT_FALSE(usable_frame_rate(std::nullopt));
  EXPECT_FALSE(usable_frame_rate(0.0));
  EXPECT_FALSE(usable_frame_rate(-30.0));
  EXPECT_FALSE(usable_frame_rate(std::nan("")));
  EXPECT_FALSE(usable_frame_rate(std::numeric_limits<double>::infinity()));
}

TEST(Saturating, StopsAtTheEnds) {
  EXPECT_EQ(add_saturating(kMax - 1, 5), kMax);
  EXPECT_EQ(add_saturating(1, 2), 3u);
  EXPECT_EQ(sub_saturating(3, 5), 0u);
  EXPECT_EQ(sub_saturating(5, 3), 2u);
}

}  // namespace
}  // namespace velko
