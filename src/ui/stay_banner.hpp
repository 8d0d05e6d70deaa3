#pragma once
// Why the window did not close, in a strip along the bottom of the main
// window that the frame leaves free: the strip's room is taken from the main
// viewport's work area before anything is laid out, so every panel and window
// of ours (title bar, modals, the Auto and log windows) lies above it; it is
// drawn on the toolkit's foreground list, after every window, modal and
// backdrop. Nothing of ours covers it, and it covers nothing of ours.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string_view>

#include "ui/in_sight.hpp"
#include "ui/style.hpp"

namespace velko::ui {

struct StayStripLayout {
  ImRect frame;     // the filled strip, the main window's width
  ImVec2 text_pos;  // the first line's top left
  float wrap = 0;   // the width the text wraps at
};

// The strip along the bottom of `window`, as tall as the text wrapped at its
// width needs; `measure` gives the text's size wrapped at a width.
StayStripLayout stay_strip_layout(const ImRect& window, const std::function<ImVec2(float wrap)>& measure);

// At the start of a frame, before anything is laid out: the strip's layout
// for `text`, its room given up by the main viewport's work area in this frame.
StayStripLayout reserve_stay_strip(std::string_view text);

// Draws it over the current frame's windows; where it lies, for ui::in_sight_in_window.
DrawnItem show_stay_strip(const Palette& p, std::string_view text, const StayStripLayout& l);

}  // namespace velko::ui
