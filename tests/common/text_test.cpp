/*
 * Table checks for wrap_lines, hex_lower and parse_u64: each input is compared with the exact
 * string or number expected.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace velko::text {
namespace {

// Progress lines and response headers both come through here.
TEST(WrapLines, LongLinesBreakAtSpacesOrInsideLongWordsByCharacters) {
  // Width counts characters, not bytes: "привет" is 12 UTF-8 bytes but fits a width of 6. Trace:
  // "abcdefghij" at width 4 has no space, so it breaks by characters into abcd, efgh and ij.
  // Existing line breaks and blank lines stay, and a width of 0 leaves the text unchanged.
  const struct {
    std::string_view in;
    std::size_t width;
    std::string_view want;
  } cases[] = {
      {"", 10, ""},
      {"короткая строка", 40, "короткая строка"},
      {"aaa bbb ccc", 7, "aaa bbb\nccc"},
      {"abcd efgh", 4, "abcd\nefgh"},
      {"abcdefghij", 4, "abcd\nefgh\nij"},
      {"привет мир", 6, "привет\nмир"},
      {"a\n\nb", 1, "a\n\nb"},
      {"aa bb\ncc dd", 2, "aa\nbb\ncc\ndd"},
      {"Не удалось разобрать аргументы Velko. X\n\nИспользование: velko.exe [--open <путь>]", 39,
       "Не удалось разобрать аргументы Velko. X\n\nИспользование: velko.exe [--open\n<путь>]"},
      {"anything", 0, "anything"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::wrap_lines(c.in, c.width), c.want) << c.in << " / " << c.width;
}

TEST(HexLower, TwoLowerCaseDigitsForEveryByte) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Each byte of the UTF-8 text becomes two lower-case digits, so the two-byte "ё" gives four
  // digits.
  const Case cases[] = {
      {"", ""},
      {std::string_view("\0\x0f\x10\xff", 4), "000f10ff"},
      {"Az", "417a"},
      {"ё", "d191"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_lower(c.in), c.want) << c.want;
  const std::uint8_t bytes[] = {0xab, 0x01};
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>(bytes)), "ab01");
}

TEST(ParseU64, DigitsWithAnOptionalPlusWithinSixtyFourBits) {
  struct Case {
    std::string_view in;
    std::optional<std::uint64_t> want;
  };
  // The 20-digit maximum parses, and one more overflows. The only sign accepted is a single
  // leading plus, and spaces, a decimal point or non-ASCII digits give nothing.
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
