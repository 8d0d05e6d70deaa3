#pragma once
// The few choices that outlive a run: the colour theme and the last video folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velko::settings {

enum class Theme { Dark, Light };

struct Settings {
  Theme theme = Theme::Dark;
  std::optional<std::filesystem::path> last_video_directory;

  bool operator==(const Settings&) const = default;
};

// "app.velko.desktop" in the roaming application-data folder.
Result<std::filesystem::path> settings_dir();
Result<Settings> load_settings();
Status save_settings(const Settings& s);
// Remembers the folder of an imported file; writes only when it changed.
Status remember_video_directory(Settings& s, const std::filesystem::path& file);

// The same operations on a given settings folder.
Result<Settings> load_settings_from(const std::filesystem::path& dir);
Status save_settings_to(const std::filesystem::path& dir, const Settings& s);
Status remember_video_directory_in(const std::filesystem::path& dir, Settings& s, const std::filesystem::path& file);

// The file's text and its reading; the reader's failure is its own description.
Result<std::string> settings_to_json(const Settings& s);
Result<Settings> settings_from_json(std::string_view text);

}  // namespace velko::settings
