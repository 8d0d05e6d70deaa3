#pragma once
// The thin layer over the operating system: strings, environment, files, CPU.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velko::platform {

// The OS's own string form: UTF-16 on Windows, bytes elsewhere.
using OsString = std::filesystem::path::string_type;

OsString to_os(std::string_view utf8);
// Lossy: what cannot be shown as UTF-8 becomes U+FFFD.
std::string from_os(const OsString& s);
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& p);

// "description (os error N)", the detail appended to user-facing sentences.
std::string os_error_text(int code);
// The calling thread's last OS error code (errno or GetLastError).
int last_os_error();

std::optional<std::filesystem::path> current_exe();
std::optional<OsString> env_var(std::string_view name);

// True when the path names an existing regular file, following links; false on any error.
bool is_regular_file(const std::filesystem::path& p);

unsigned logical_processors();

// Fills the buffer from the OS's random source; false when the source failed.
bool fill_random(std::span<std::uint8_t> out);

}  // namespace velko::platform
