#pragma once
// UTF-8 / UTF-16 helpers shared by every module.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko::text {

// Decodes UTF-8, replacing each maximal invalid sequence with one U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

std::string encode_utf8(std::u32string_view chars);
void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Trims White_Space characters from both ends of valid or invalid UTF-8.
std::string_view trim(std::string_view utf8);
// Splits at runs of White_Space, ignoring leading and trailing runs.
std::vector<std::string_view> split_white_space(std::string_view utf8);

// Breaks every line longer than `width` characters at its last space within the
// width (the space goes), or inside a word longer than the width; line breaks
// already there stay. For boxes that do not wrap on their own.
std::string wrap_lines(std::string_view utf8, std::size_t width);

// The first n Unicode scalar values of a UTF-8 text.
std::string take_chars(std::string_view utf8, std::size_t n);
std::size_t char_count(std::string_view utf8);

// Unpaired surrogates are replaced by U+FFFD.
std::string utf16_to_utf8(std::u16string_view s);
// Invalid UTF-8 becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view s);
// Each consecutive pair of bytes as one little-endian unit; a trailing odd byte is ignored.
std::u16string decode_utf16le(std::span<const std::uint8_t> bytes);

// ASCII only, whatever the locale.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_iequals(std::string_view a, std::string_view b);
// The C0 and C1 control characters and DEL.
inline bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Two lower-case hex digits a byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);
inline std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// An unsigned decimal as tools and servers write it: an optional "+", then
// digits only, fitting 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s);

}  // namespace velko::text
