#pragma once
// Per-user folders and the small whole-file operations of the settings store.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velko::platform {

// The user's roaming application-data folder (FOLDERID_RoamingAppData on Windows;
// $XDG_CONFIG_HOME, else ~/.config elsewhere), or nothing when the system cannot tell.
std::optional<std::filesystem::path> roaming_app_data_dir();

// The folder of the system's fonts: WINDIR\Fonts, else SystemRoot\Fonts on Windows;
// the DejaVu folder elsewhere. Nothing when it cannot be named.
std::optional<std::filesystem::path> system_font_dir();

// File names of the regular and bold UI typeface in system_font_dir().
struct UiFontNames {
  const char* regular;
  const char* bold;
};
UiFontNames ui_font_names();

// Where a whole-file read stopped.
struct ReadFailure {
  bool at_open = true;  // false: the file opened but reading it failed
  int code = 0;         // OS error code
};

// Reads the whole file into `out`; nothing on success.
std::optional<ReadFailure> read_whole_file(const std::filesystem::path& p, std::string& out);
// Reads at most `max_bytes` from the start of a regular file into `out`,
// through one handle. A link at the name, a folder, a pipe, a device or any
// other non-regular file is refused without waiting on it; nothing on success.
std::optional<ReadFailure> read_file_prefix(const std::filesystem::path& p, std::size_t max_bytes, std::string& out);
// The error means that the file, or a folder on its way, does not exist.
bool error_is_not_found(int code);

// A file created for writing only when its name is free; closed (not flushed)
// when the object goes. Every call returns 0 or the OS error code.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  int create(const std::filesystem::path& p);
  int write_all(std::string_view bytes);
  // Flushes the data to the disk and closes the file.
  int commit_and_close();

 private:
  std::intptr_t h_ = -1;
};

// Creates the folder and its missing parents; 0 or the OS error code.
int create_dir_all(const std::filesystem::path& p);
// Renames `from` over `to`, replacing a file there; both closed. 0 or the OS error code.
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// The error means that the name is taken already.
bool error_is_name_taken(int code);
// 0 or the OS error code.
int delete_file(const std::filesystem::path& p);

}  // namespace velko::platform
