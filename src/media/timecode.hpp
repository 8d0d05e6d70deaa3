#pragma once
// HH:MM:SS.mmm time codes and the one-line text of a tool's failure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velko::media {

std::optional<std::uint64_t> parse_timecode(std::string_view text);
std::string format_timecode(std::uint64_t ms);
// The last non-blank line of a tool's standard error, at most 340 characters.
std::string tool_failure_text(std::string_view stderr_bytes);

}  // namespace velko::media
