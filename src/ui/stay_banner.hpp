#pragma once
// Why the window did not close, drawn over everything of ours: the toolkit's
// foreground list comes after every window, modal and backdrop, so no export,
// Join, YouTube, Explorer or Auto window can cover it.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string_view>

#include "ui/on_screen.hpp"
#include "ui/style.hpp"

namespace velko::ui {

struct StayBannerLayout {
  ImRect frame;     // the filled card with its outline
  ImVec2 text_pos;  // the first line's top left
  float wrap = 0;   // the width the text wraps at
};

// A card centred near the top of `screen`, 8 points from its edges at most
// as wide as the screen allows; `measure` gives the text's size wrapped at a width.
StayBannerLayout stay_banner_layout(const ImRect& screen, const std::function<ImVec2(float wrap)>& measure);

// Draws it over the current frame's windows; where it lies, for ui::on_screen.
DrawnItem show_stay_banner(const Palette& p, std::string_view text);

}  // namespace velko::ui
