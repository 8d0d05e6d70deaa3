#pragma once
// File operations that results depend on: exclusive creation, moves that never
// replace, the temporary attribute, and randomly named scratch files and folders.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace velko::platform {

// The OS error code of a failed operation; 0 means success.
using OsErrorCode = int;

bool error_is_already_exists(OsErrorCode code);
bool error_is_access_denied(OsErrorCode code);

// "description (os error N)" for an error of the standard library's file functions.
std::string error_code_text(const std::error_code& ec);

// Creates a new empty file and closes it at once. An existing name is never
// reused: the call then fails with an "already exists" code. With `temporary`
// the file carries the Windows temporary attribute.
OsErrorCode create_new_file(const std::filesystem::path& p, bool temporary);
// Creates one folder; an existing one fails with "already exists".
OsErrorCode create_new_directory(const std::filesystem::path& p);
// Moves a file to a new name in the same volume, failing with "already exists"
// when anything is there (MoveFileExW without flags; renameat2 with
// RENAME_NOREPLACE, or link and unlink where the file system lacks it).
OsErrorCode move_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Sets or clears the Windows temporary attribute (the other attributes become
// normal); nothing to do elsewhere.
OsErrorCode set_temporary_attribute(const std::filesystem::path& p, bool temporary);
// True when something exists under the name, without following a link.
bool exists_no_follow(const std::filesystem::path& p);
OsErrorCode remove_file(const std::filesystem::path& p);
// Removes a folder with everything in it; links inside are removed, never followed.
OsErrorCode remove_tree(const std::filesystem::path& p);

// Creates the file or replaces its whole content with the bytes.
OsErrorCode write_whole_file(const std::filesystem::path& p, std::string_view bytes);

// n characters from A-Z, a-z and 0-9 drawn from the OS's random source.
std::optional<std::string> random_alphanumeric(std::size_t n);

// A new empty file named prefix + 6 random characters + suffix in the folder,
// drawn again while a name is taken. The failure is the OS error text.
Result<std::filesystem::path> create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                                                 std::string_view suffix, bool temporary);
// The same for a folder: prefix + 6 random characters.
Result<std::filesystem::path> create_unique_directory(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace velko::platform
