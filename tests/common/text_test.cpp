#include "common/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace velko::text {
namespace {

// Progress lines and response headers both come through here.
TEST(ParseU64, DigitsWithAnOptionalPlusWithinSixtyFourBits) {
  struct Case {
    std::string_view in;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"+5", 5},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"１", std::nullopt},  // a full-width digit is not a digit here
  };
  for (const auto& c : cases) EXPECT_EQ(parse_u64(c.in), c.want) << '"' << c.in << '"';
}

}  // namespace
}  // namespace velko::text
