/*
 * Table-driven tests for parse_timecode, format_timecode and tool_failure_text. Parsing turns
 * hours:minutes:seconds.milliseconds into a uint64 count of milliseconds, and formatting goes the
 * other way. The round-trip loop checks that the two agree up to the uint64 maximum.
 * tool_failure_text reduces a tool's error output to one line of at most 340 characters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "media/timecode.hpp"

using velko::media::format_timecode;
using velko::media::parse_timecode;
using velko::media::tool_failure_text;

TEST(Timecode, ParsesValidCodes) {
  struct Case {
    std::string text;
    std::uint64_t ms;
  } cases[] = {
      {"00:00:00.000", 0},
      {" \t01:02:03.004 ", 3723004},
      {"100:00:00.000", 360000000},
      {"\u00a0\u300000:00:01.500\u2028", 1500},
      {"0000:00:00.001", 1},
      {"5124095576030:25:51.615", std::numeric_limits<std::uint64_t>::max()},
  };
  // The second row traces as 1×3,600,000 + 2×60,000 + 3×1,000 + 4 = 3,723,004 once the blanks are
  // trimmed. The last row is the uint64 maximum, so that sum must come out exact.
  for (const auto& c : cases) {
    auto v = parse_timecode(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.ms) << c.text;
  }
}

// Hours need two or more digits, minutes and seconds stay below 60, and exactly three millisecond
// digits follow a dot. Signs, inner spaces, extra fields and blank input all fail.
TEST(Timecode, RejectsInvalidCodes) {
  const char* cases[] = {
      "0:00:00.000",    "00:00:00.00",  "00:00:00,000",
      "00:60:00.000",   "00:00:60.000", "00:0:000.000",
      "00:00:00:00.000", "00:00.000",   "+00:00:00.000",
      "-00:00:00.000",  "",             "   ",
      "00:00:00.0000",  "00:00:00.00a", "0a:00:00.000",
      "0 0:00:00.000",  "00:00:00 .000",
      "\xd9\xa0\xd9\xa0:00:00.000",  // Arabic-Indic zeros
      "5124095576030:25:51.616",      // one millisecond too many
      "99999999999999999999:00:00.000",
  };
  for (const char* c : cases) EXPECT_FALSE(parse_timecode(c).has_value()) << c;
}

TEST(Timecode, FormatsAndRoundTrips) {
  EXPECT_EQ(format_timecode(0), "00:00:00.000");
  EXPECT_EQ(format_timecode(3723004), "01:02:03.004");
  EXPECT_EQ(format_timecode(360000000), "100:00:00.000");
  EXPECT_EQ(format_timecode(std::numeric_limits<std::uint64_t>::max()), "5124095576030:25:51.615");
  for (std::uint64_t v : {0ull, 1ull, 59999ull, 3599999ull, 86400000ull, 18446744073709551615ull, 1234567890123ull})
    EXPECT_EQ(parse_timecode(format_timecode(v)), v);
}

// Trailing blank lines are skipped, and a CR before LF is dropped while a lone CR stays. The
// chosen line keeps its own padding and invalid bytes are replaced. Input with no text at all
// gives the fixed fallback message.
TEST(ToolFailureText, TakesTheLastLineWithText) {
  struct Case {
    std::string err;
    std::string want;
  } cases[] = {
      {"first\nsecond\n\n  \n", "second"},
      {"a\r\nb\r\n", "b"},
      {"x\n  padded last\t \n", "  padded last\t "},
      {"", "инструмент завершился с ошибкой"},
      {"\n \n\t\n", "инструмент завершился с ошибкой"},
      {"no newline at end", "no newline at end"},
      {"cr only\rstays\n", "cr only\rstays"},
      {"bad \xff byte\n", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_failure_text(c.err), c.want) << c.err;
}

TEST(ToolFailureText, CutsToCharactersNotBytes) {
  std::string line;
  // Each ж is two UTF-8 bytes, so the 340-character cut is 680 bytes and no character is split.
  for (int i = 0; i < 500; ++i) line += "ж";
  std::string got = tool_failure_text("x\n" + line + "\n");
  EXPECT_EQ(got.size(), 680u);
  EXPECT_EQ(got, line.substr(0, 680));

  // Each invalid sequence is one character of the 340.
  std::string bad(400, '\xff');
  std::string got2 = tool_failure_text(bad);
  EXPECT_EQ(got2.size(), 340u * 3);
}
