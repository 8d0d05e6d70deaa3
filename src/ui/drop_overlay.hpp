#pragma once
// The hint shown while files are dragged over the main window: a dimmed window,
// a card in its centre, the upload icon and the names of the files.
#include <imgui.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "ui/library.hpp"
#include "ui/style.hpp"

namespace velko::ui {

// The file name as text, or "Файл" when the path has none.
std::string drop_display_name(const std::filesystem::path& p);
// One name; two or three joined by ", "; from four on the first three and
// ", и ещё {n − 3}".
std::string drop_names_line(std::span<const std::string> names);
// The display names of the paths, skipping empty paths.
std::vector<std::string> drop_display_names(std::span<const std::filesystem::path> paths);

struct DropCardLayout {
  Rect card;     // centred; width clamp(w − 48, 256, 448), height clamp(h − 80, 128, 160)
  Rect content;  // the card shrunk by 16 on every side
};
// For a window of w × h points whose top-left corner is at (0, 0).
DropCardLayout drop_card_layout(float window_width, float window_height);

// The card's content: the upload icon, "Отпустите файлы для импорта" and the names line.
void show_drop_hint(ImDrawList* draw, const Rect& content_pt, std::string_view names_line, const Palette& p);
// The whole overlay over the main viewport, in a non-interactive foreground layer.
// Draws nothing when no path remains after skipping empty ones.
void show_drop_hover_overlay(std::span<const std::filesystem::path> hovered, const Palette& p);

}  // namespace velko::ui
