#pragma once
// The library side panel: the imported videos with their details, the add button
// and a remove button per row. It changes nothing itself and hands back at most
// one request per frame.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "media/probe.hpp"
#include "ui/style.hpp"

namespace velko::ui {

struct LibraryAction {
  enum class Kind : std::uint8_t { AddVideo = 0, Select = 1, Remove = 2 };
  Kind kind = Kind::AddVideo;
  std::size_t index = 0;  // Select and Remove

  bool operator==(const LibraryAction&) const = default;
};

// What the application does for a library request, given the library's length
// and the selection before it.
struct LibraryStep {
  enum class Load { Nothing, Item, Empty };
  bool open_add_dialog = false;
  std::optional<std::size_t> remove;    // the entry leaves the library and its parallel lists
  bool drop_preview = false;            // the selected item leaves: stop playback, drop the preview
  std::optional<std::size_t> selected;  // the selection afterwards (indices after the removal)
  Load load = Load::Nothing;            // Item: load the new selection into the player; Empty: load none
};
LibraryStep plan_library_action(const LibraryAction& action, std::size_t library_size,
                                std::optional<std::size_t> selected);

// The selection the panel shows: only an index within the library counts.
std::optional<std::size_t> visible_selection(std::optional<std::size_t> selected, std::size_t library_size);

// "{container} · {HH:MM:SS.mmm}", or "{container} · —" without a duration; an
// empty container label shows as "—". Hours are not wrapped.
std::string library_details_line(const media::MediaInfo& info);

// --- Geometry, in points ---
inline constexpr float kLibraryRowHeight = 44, kLibraryRowSpacing = 4, kLibraryPanelMargin = 12;
inline constexpr float kLibraryPanelDefaultWidth = 192, kLibraryPanelMinWidth = 160, kLibraryPanelMaxWidth = 224;

struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  bool contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  bool operator==(const Rect&) const = default;
};

struct LibraryRowLayout {
  Rect row;       // full width, 44 high
  Rect remove;    // the remove button's 30 × 30 square
  Rect interact;  // the row without the remove button: clicks and keyboard focus
  Rect caption;   // file name and details line
  bool caption_shown = false;  // only when wider than 12
  Rect accent;    // the selected row's bar
};
LibraryRowLayout library_row_layout(float left, float top, float width);

// --- Drawing ---

// The panel's content in the current window (the side panel, without inner margin),
// from the library and the selection it is handed.
std::optional<LibraryAction> show_library_list(const Palette& p, const media::MediaList& library,
                                               std::optional<std::size_t> selected);
// Parts of the panel; each writes into the slot only while it is empty.
void show_library_header(const Palette& p, std::size_t count, std::optional<LibraryAction>& slot);
void show_library_rows(const media::MediaList& library, const Palette& p,
                       std::optional<std::size_t> selected, std::optional<LibraryAction>& slot);

// A resizable left side panel at `origin`, `height` points high, holding the list;
// its width (default 192, 160 to 224) is kept by the toolkit between frames.
std::optional<LibraryAction> show_library_side_panel(ImVec2 origin, float height, const Palette& p,
                                                     const media::MediaList& library,
                                                     std::optional<std::size_t> selected);
// The side panel's width in toolkit units as last drawn; 0 before it was drawn.
float library_side_panel_width();
// The panel's width in points, clamped to its range.
float library_panel_width(float wanted_pt);

// Rows drawn in the last frame (the list draws only visible rows).
std::size_t library_rows_drawn();

}  // namespace velko::ui
