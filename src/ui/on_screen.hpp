#pragma once
// Whether what a frame drew can be seen. Where an item lands is noted while it
// is drawn; whether the user sees it is judged once the frame's windows are
// all laid out, when it is known which windows came in front of it.
#include <imgui.h>
#include <imgui_internal.h>

namespace velko::ui {

// Where an item was drawn: its window, its rectangle and what of the window
// showed around it (the clip rectangle in force then).
struct DrawnItem {
  const ImGuiWindow* window = nullptr;  // null: not drawn
  ImRect rect;
  ImRect clip;
};

// The last item of the current window.
DrawnItem drawn_item();
// The current window, as far as the screen reaches.
DrawnItem drawn_window();

// Seen whole in the frame last laid out (call after ImGui::Render or
// EndFrame): drawn in it, inside what its window shows (not cut, not
// scrolled away), its window and every window around it shown (not laid out
// unseen to be measured), and no window in front of its own over any part of it.
bool on_screen(const DrawnItem& item);

}  // namespace velko::ui
