#pragma once
// The card raised while files are dragged over the window: its size, the
// names line and its content.
#include <imgui.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ui/style.hpp"

namespace velko::ui {

// The file names of the dragged paths ("Файл" for a path without one): one
// alone, two or three joined with ", ", more as the first three and ", и ещё {}".
std::string drop_names_text(const std::vector<std::filesystem::path>& paths);
// The card: clamp(w − 48, 256, 448) × clamp(h − 80, 128, 160) points.
ImVec2 drop_card_size(ImVec2 window_size);

// The card's content, laid out top to bottom and centred in the current area.
void show_drop_overlay(std::string_view names, const Rgba& title_colour, const Rgba& icon_colour,
                       const Rgba& names_colour);

}  // namespace velko::ui
