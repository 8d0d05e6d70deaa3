/*
 * Reads and writes HH:MM:SS.mmm time codes as whole milliseconds, and reduces a tool's standard
 * error to one line for the user. parse_timecode and format_timecode round-trip: 3723450 ms
 * formats as "01:02:03.450" and parses back to the same number.
 */
#include "media/timecode.hpp"

#include <fmt/format.h>

#include <vector>

#include "common/text.hpp"

namespace velko::media {

namespace {


// Computes acc * mul + add in place and returns false on overflow at either step, leaving acc
// wrapped and unusable, so callers give up at once.
bool checked_mul_add(std::uint64_t& acc, std::uint64_t mul, std::uint64_t add) {
  if (__builtin_mul_overflow(acc, mul, &acc)) return false;
  if (__builtin_add_overflow(acc, add, &acc)) return false;
  return true;
}

// Accepts exactly two ASCII digits from 00 to 59, for the minutes and seconds fields.
std::optional<std::uint64_t> two_digits(std::string_view s) {
  if (s.size() != 2 || !text::is_ascii_digit(s[0]) || !text::is_ascii_digit(s[1])) return std::nullopt;
  std::uint64_t v = static_cast<std::uint64_t>((s[0] - '0') * 10 + (s[1] - '0'));
  if (v > 59) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::uint64_t> parse_timecode(std::string_view input) {
  std::string_view t = text::trim(input);
  // The shortest accepted form, "00:00:00.000", has 12 characters, and the milliseconds are always
  // exactly three digits after the dot.
  if (t.size() < 12) return std::nullopt;
  const std::size_t dot = t.size() - 4;
  if (t[dot] != '.') return std::nullopt;
  std::uint64_t ms = 0;
  for (std::size_t i = dot + 1; i < t.size(); ++i) {
    if (!text::is_ascii_digit(t[i])) return std::nullopt;
    ms = ms * 10 + static_cast<std::uint64_t>(t[i] - '0');
  }
  std::string_view hms = t.substr(0, dot);
  const std::size_t c1 = hms.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  const std::size_t c2 = hms.find(':', c1 + 1);
  if (c2 == std::string_view::npos || hms.find(':', c2 + 1) != std::string_view::npos) return std::nullopt;

  std::string_view hours = hms.substr(0, c1);
  // Hours take two or more digits with no upper bound, so "100:00:00.000" is accepted; overflow of
  // the total is caught below.
  if (hours.size() < 2) return std::nullopt;
  std::uint64_t h = 0;
  for (char c : hours) {
    if (!text::is_ascii_digit(c) || !checked_mul_add(h, 10, static_cast<std::uint64_t>(c - '0'))) return std::nullopt;
  }
  auto m = two_digits(hms.substr(c1 + 1, c2 - c1 - 1));
  auto s = two_digits(hms.substr(c2 + 1));
  if (!m || !s) return std::nullopt;

  std::uint64_t total = h;
  // "01:02:03.450" folds as 1*60+2 = 62, then 62*60+3 = 3723, then 3723*1000+450 = 3723450.
  if (!checked_mul_add(total, 60, *m) || !checked_mul_add(total, 60, *s) || !checked_mul_add(total, 1000, ms))
    return std::nullopt;
  return total;
}

std::string format_timecode(std::uint64_t ms) {
  // Hours are not wrapped at 24 and grow past two digits when needed.
  return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000);
}

std::string tool_failure_text(std::string_view stderr_bytes) {
  const std::string txt = text::utf8_lossy(stderr_bytes);
  std::string_view all(txt);
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t nl = all.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(all.substr(pos));
      break;
    }
    std::string_view line = all.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl + 1;
  }
  // Searching from the end skips a trailing newline and blank lines; the line found is returned
  // untrimmed, cut to 340 characters.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!text::trim(*it).empty()) return text::take_chars(*it, 340);
  }
  // This fixed message is returned when standard error is empty or all blank.
  return "инструмент завершился с ошибкой";
}

}  // namespace velko::media
