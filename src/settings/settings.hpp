#pragma once
// The few choices that outlive a run: the colour theme, the last video folder
// and the address of the report form.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velko::settings {

enum class Theme { Dark, Light };

// The community's report form that the "Репорт" button and the Auto scenario open.
inline constexpr std::string_view kDefaultReportFormUrl = "https://forum.velko.app/user/report?action=create";

struct Settings {
  Theme theme = Theme::Dark;
  std::optional<std::filesystem::path> last_video_directory;
  // Stored only when it differs from the default; opened only as an https link.
  std::string report_form_url = std::string(kDefaultReportFormUrl);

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
