#pragma once
// Who the running instance is: the state folder, the instance key and the
// names derived from it, the tokens, and the state file through which a second
// start learns the running instance's token and process id.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "launch/wire.hpp"
#include "platform/os.hpp"

namespace velko::launch {

struct StateFolder {
  std::filesystem::path path;
  // Resolved from the temporary folder: the state files then get owner-only access.
  bool in_temp = false;
};
// APPDATA, else LOCALAPPDATA (each when set and not empty), else the temporary
// folder; joined with "app.velko.desktop" and made absolute.
StateFolder state_folder();

// Lower-cased by the Unicode case mappings (Latin, Greek, Cyrillic, Armenian,
// full-width Latin, and the expansion of U+0130).
std::string unicode_lower(std::string_view utf8);

// "{folder}|{logon}|{user}|velko-launch-2", folder and user lower-cased.
std::string key_text(const std::filesystem::path& folder, std::optional<std::uint32_t> session,
                     const std::optional<std::string>& user);
std::uint64_t fnv1a64(std::string_view bytes);
std::string key_hex(std::uint64_t key);

// This process's key text: the state folder, session_id() and the user text.
std::string current_key_text(const std::filesystem::path& folder);

struct InstanceNames {
  platform::OsString pipe;   // \\.\pipe\velko-KEY; elsewhere a socket in the launch folder
  platform::OsString mutex;  // Local\Velko-KEY; elsewhere a lock file in the launch folder
  std::filesystem::path state_file;
};
// The Windows names: pipe "\\.\pipe\velko-" + key, mutex "Local\Velko-" + key.
std::string windows_pipe_name(std::string_view key);
std::string windows_mutex_name(std::string_view key);
InstanceNames instance_names(const std::filesystem::path& folder, std::uint64_t key);
std::filesystem::path launch_folder(const std::filesystem::path& folder);

// Computed once per process.
std::optional<std::uint32_t> session_id();
std::optional<std::string> current_user_sid();

// The process-wide launch counter: yields the value before the addition.
std::uint64_t take_launch_counter();

// 16 bytes from the system's random source; nothing when the source failed.
std::optional<Token> new_token();

std::string token_hex(const Token& token);
std::optional<Token> parse_token_hex(std::string_view text);

std::string state_file_text(const Token& token, std::uint32_t pid);

// Creates the launch folder. With `owner_only` a folder that is a link is
// refused and the folder is restricted to its owner.
Status prepare_launch_folder(const std::filesystem::path& folder, bool owner_only);

// Writes the state file through a temporary file and a rename. With
// `owner_only` the launch folder and the file are restricted to their owner,
// and a launch folder that is a link is refused.
Status publish_state_file(const std::filesystem::path& path, const Token& token, bool owner_only = false);

// The state file is read no further than this.
inline constexpr std::size_t kStateFileReadLimit = 4096;

struct StateFileContent {
  Token token{};
  std::optional<std::uint32_t> pid;  // the "pid=" line, when present and valid
};
std::optional<StateFileContent> parse_state_file(std::string_view bytes);
std::optional<StateFileContent> read_state_file(const std::filesystem::path& path);
std::optional<Token> read_state_token(const std::filesystem::path& path);

}  // namespace velko::launch
