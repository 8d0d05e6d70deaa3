#pragma once
// The card raised while files are dragged over the window: its place, the
// names text, its content, and the layer that holds it above everything else.
#include <imgui.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/library.hpp"
#include "ui/style.hpp"

namespace velko::ui {

// The file name as text, or "Файл" when the path has none.
std::string drop_display_name(const std::filesystem::path& p);
// The file names of the dragged paths (empty paths skipped): one alone, two or
// three joined with ", ", more as the first three and ", и ещё {}". Empty when
// no path remains.
std::string drop_names_text(const std::vector<std::filesystem::path>& paths);

struct DropCardLayout {
  Rect card;     // centred; width clamp(w − 48, 256, 448), height clamp(h − 80, 128, 160)
  Rect content;  // the card shrunk by 16 on every side
};
// For a window of w × h points whose top-left corner is at (0, 0).
DropCardLayout drop_card_layout(float window_width, float window_height);

// The card's content, laid out top to bottom and centred in the current area:
// the upload icon, "Отпустите файлы для импорта" and the names, wrapped.
void show_drop_overlay(std::string_view names, const Rgba& title_colour, const Rgba& icon_colour,
                       const Rgba& names_colour);
// The height show_drop_overlay takes for these names in a column this wide (pixels).
float drop_overlay_height(std::string_view names, float width);

// The whole layer over the main viewport, above every window and taking no
// input: the dimmed window and the card with its content. Nothing when no path
// remains after skipping empty ones.
void show_drop_hover_overlay(const std::vector<std::filesystem::path>& hovered, const Palette& p);

}  // namespace velko::ui
