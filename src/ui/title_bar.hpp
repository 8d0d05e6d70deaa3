#pragma once
// The program's own title bar: logo, product name, the main commands and the
// window's minimise, maximise and close buttons.
#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/icons.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

// The request the bar hands to the frame; at most one per frame.
struct TitleBarAction {
  enum class Kind { StartAuto, OpenExportWindow, ToggleLogWindow, OpenExplorerDialog, ToggleYouTubeWindow,
                    OpenReportForm, ToggleTheme };
  Kind kind;
  std::string link;  // OpenReportForm only

  bool operator==(const TitleBarAction&) const = default;
};

// The community's report form.
inline constexpr std::string_view kReportFormLink = "https://forum.velko.app/user/report?action=create";

struct YouTubeButtonContent {
  std::string label;                   // the channel's title, or "Подключить YouTube"
  std::optional<ImTextureID> avatar;   // the channel's avatar texture
};

// The window commands the bar performs itself.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  // Nothing when the window system cannot tell.
  virtual std::optional<bool> maximized() const = 0;
  virtual void minimize() = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual void close() = 0;
};

inline constexpr float kTitleBarHeight = 48;
inline constexpr float kNarrowBarWidth = 760;

// Rectangles of the bar's cells, in points, for a bar from x0 to x1.
struct BarCell {
  std::string_view id;
  float left = 0, right = 0;
};
struct TitleBarLayout {
  bool narrow = false;
  float top = 0, bottom = 0;   // the buttons' vertical span
  std::vector<BarCell> cells;  // from the right edge leftwards: close first, "Авто" last
  const BarCell* find(std::string_view id) const;
};
TitleBarLayout title_bar_layout(float x0, float x1, float y0, float height, bool has_youtube);

// Draws the bar in the area from `origin`, `width` wide and up to `height` high
// (toolkit coordinates), and returns the clicked command.
std::optional<TitleBarAction> show_title_bar(ImVec2 origin, float width, float height, const Palette& p, bool light,
                                             bool export_available, const std::optional<YouTubeButtonContent>& youtube,
                                             WindowControls& window);

// The cells of the bar, for the frame's own use and for tests.
Response title_bar_button(const Palette& p, ImVec2 min, ImVec2 max, std::string_view id, const Icon& icon,
                          std::string_view text, bool close_look);
Response show_bar_button(const Palette& p, ImVec2 min, ImVec2 max, std::string_view id, std::string_view label);
Response show_bar_text_button(const Palette& p, ImVec2 min, ImVec2 max, std::string_view id,
                              std::string_view label, const Icon& icon, std::string_view second_line = {});
Response show_export_button(const Palette& p, ImVec2 min, ImVec2 max, bool enabled);

}  // namespace velko::ui
