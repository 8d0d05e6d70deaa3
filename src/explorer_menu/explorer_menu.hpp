#pragma once
// The Explorer verb "Редактировать в Velko" for 23 video extensions under
// HKEY_CURRENT_USER: writing it, removing it (with the keys of older forms of
// the integration) and telling whether what the registry holds is current.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/text.hpp"
#include "platform/os.hpp"

namespace velko::explorer_menu {

inline constexpr std::array<std::string_view, 23> kVideoExtensions = {
    "mp4", "mkv", "mov", "avi", "wmv",  "flv", "webm", "m4v", "mpg", "mpeg", "m2v", "ts",
    "m2ts", "mts", "vob", "3gp", "ogv", "asf", "divx", "f4v", "rm",  "rmvb", "dv"};

// The command that builds velko.exe, named when the executable is missing.
inline constexpr std::string_view kBuildCommand = "bash scripts/test.sh";

enum class IntegrationState : std::uint8_t { Disabled = 0, Enabled = 1, NeedsRepair = 2 };
std::string_view state_text(IntegrationState s);

struct RegistryValue {
  std::optional<std::u16string> name;  // absent: the key's default value
  std::u16string data;                 // with its terminating NUL
};
struct RegistryEntry {
  std::string key;
  std::vector<RegistryValue> values;
};

std::string verb_key_path(std::string_view extension);
std::string command_key_path(std::string_view verb_key);

// 46 entries, two per extension: the verb key, then its command key.
std::vector<RegistryEntry> expected_entries(const std::filesystem::path& exe);
// The 52 keys of older integrations.
std::vector<std::string> legacy_keys();

// The extension of the file name, ignoring ASCII case; a name whose only dot
// is its first character has none.
bool has_video_extension(const std::filesystem::path& path);
// The 23 extensions joined with ", ".
std::string video_extension_list();

Status register_explorer();
Status unregister_explorer();
Result<IntegrationState> explorer_state(const std::filesystem::path& exe);
Result<std::filesystem::path> current_exe_path();

// "{function}: {key}: {system text} (код {code})".
std::string registry_error(std::string_view function, std::string_view key, int code);
Result<bool> open_key(std::string_view key);
Status delete_key(std::string_view key);
// Absent, or the REG_SZ data as UTF-16 units with the terminating NUL.
Result<std::optional<std::u16string>> read_string_value(std::string_view key,
                                                        const std::optional<std::u16string>& name);
using text::decode_utf16le;

// The message shown on systems without Explorer.
inline constexpr std::string_view kNoExplorer = "В этой системе нет Проводника Windows: интеграция доступна только в Windows.";

}  // namespace velko::explorer_menu
