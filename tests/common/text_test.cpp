#include "common/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace velko::text {
namespace {

// Progress lines and response headers both come through here.
TEST(WrapLines, LongLinesBreakAtSpacesOrInsideLongWordsByCharacters) {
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
