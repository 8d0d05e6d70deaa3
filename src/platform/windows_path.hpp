#pragma once
// Whether an extended-length drive path (\\?\X:\...) can be written as a plain
// Windows path, the import step's canonical form of a path, and whether two
// paths name the same place by Windows' rules.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velko::platform {

// True when the path begins with \\?\ and a drive, every name in it is a valid
// plain Windows name (at most 255 UTF-16 units, valid Unicode, no control or
// reserved character, no trailing dot or space, no device name) and the whole
// path has at most 260 UTF-16 units. Touches nothing.
bool validate_windows_path(std::u16string_view path);
// The same rule for a path of this system: UTF-16 on Windows; on other systems
// the bytes must be valid UTF-8.
bool validate_windows_path(const std::filesystem::path& path);

// The path without its \\?\ prefix when validate_windows_path holds, otherwise
// the path unchanged.
std::u16string plain_windows_path(std::u16string_view path);
std::filesystem::path plain_windows_path(const std::filesystem::path& path);

// Resolves links and makes the path absolute (the extended-length form on
// Windows), then drops the \\?\ prefix where the plain form names the same file.
// The failure is the operating system's error text.
Result<std::filesystem::path> check_path_for_import(const std::filesystem::path& path);

// Whether two paths are equal component by component, by Windows' rules on every
// system: the prefix (drive, \\server\share, \\?\..., \\.\...) and the root must
// match, both separators separate (only the backslash after \\?\), repeated and
// trailing separators and interior "." components are ignored, ".." is kept.
// Components compare unit for unit, so case matters; only a drive letter's case
// does not. Nothing is resolved and nothing is touched.
bool same_windows_path(std::string_view a, std::string_view b);     // UTF-8
bool same_windows_path(std::u16string_view a, std::u16string_view b);
// On the system's own string form (UTF-16 on Windows, bytes elsewhere).
bool same_windows_path(const std::filesystem::path& a, const std::filesystem::path& b);

// How names compare: unit for unit, or, for names of ASCII characters only,
// without regard to ASCII case (a name holding any other character still unit
// for unit). The drive letter's case never matters.
enum class NameCase { Exact, AsciiInsensitive };
bool same_windows_path(std::u16string_view a, std::u16string_view b, NameCase names);

// A text equal for two paths exactly when same_windows_path holds, for hashing.
std::u16string windows_path_key(std::u16string_view path);
// The same on the system's own string form.
std::filesystem::path::string_type windows_path_key(const std::filesystem::path& path);

// A prefix followed by a root: a drive with a separator after it; the UNC,
// verbatim and device forms count as rooted.
bool is_absolute_windows_path(std::u16string_view path);

}  // namespace velko::platform
