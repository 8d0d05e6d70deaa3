#pragma once
// The join-list file that Explorer's helper leaves in the temporary folder, and
// the Windows path rules it is checked with (the same rules on every build).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/os.hpp"

namespace velko::launch {

inline constexpr std::uint64_t kJoinListLimit = 8u * 1024 * 1024;

// Each consecutive pair of bytes as one little-endian unit; a trailing odd byte is ignored.
std::u16string decode_utf16le(std::span<const std::uint8_t> bytes);

// One component of a Windows path: the prefix ("C:", "\\server\share",
// "\\?\C:", ...), the root (written "\"), or a name.
struct PathComponent {
  enum Kind { Prefix, Root, Name } kind;
  std::u16string text;
};
// Splits a path by the Windows rules: "/" and "\" separate (only "\" after a
// verbatim prefix), empty names and "." are dropped.
std::vector<PathComponent> windows_components(std::u16string_view path);
// A prefix followed by a root; the UNC, verbatim and device forms count as rooted.
bool is_absolute_windows_path(std::u16string_view path);

// The same folder by the Windows rules: component by component, ASCII texts
// ignoring ASCII case, any other text byte for byte.
bool same_folder(std::u16string_view a, std::u16string_view b);
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// "velko-shell-" + 1..120 of [A-Za-z0-9_-] + ".args", case-sensitive.
bool is_join_list_name(std::string_view name);

// The header, then at least two absolute, non-empty paths, each ended by NUL.
Result<std::vector<platform::OsString>> parse_join_list(std::span<const std::uint8_t> bytes);

// Checks where the file lies and what it is, reads, parses and deletes it. A
// failure leaves the file in place.
Result<std::vector<platform::OsString>> read_join_list(const std::filesystem::path& list_path);

}  // namespace velko::launch
