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
#include "common/text.hpp"
#include "platform/os.hpp"
#include "platform/windows_path.hpp"

namespace velko::launch {

inline constexpr std::uint64_t kJoinListLimit = 8u * 1024 * 1024;

using text::decode_utf16le;

using platform::is_absolute_windows_path;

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
