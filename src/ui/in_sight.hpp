#pragma once
// Whether what a frame drew can be seen inside the main window. Where an item
// lands is noted while it is drawn; whether it is in sight is judged once the
// frame's windows are all laid out, when it is known which of ours came in
// front of it. What the system does with the window itself (another
// program's window over it) is not known here.
#include <imgui.h>
#include <imgui_internal.h>

namespace velko::ui {

// Where an item was drawn: its window, its rectangle and what of the window
// showed around it (the clip rectangle in force then).
struct DrawnItem {
  const ImGuiWindow* window = nullptr;  // null: not drawn, or drawn over every window
  ImRect rect;
  ImRect clip;
  bool foreground = false;  // on the foreground list: in front of every window
  bool whole_window = false;  // the window itself: the hints of its own items show as part of it
};

// The whole main window, in the toolkit's coordinates.
ImRect main_window_rect();

// The last item of the current window.
DrawnItem drawn_item();
// The current window, as far as the main window reaches.
DrawnItem drawn_window();

// In sight whole in the frame last laid out (call after ImGui::Render or
// EndFrame): drawn in it, inside what its window shows (not cut, not
// scrolled away) and within the main window, its window and every window
// around it shown in that frame (not laid out unseen to be measured, not left
// over from an earlier frame), and no window of ours in front of its own
// over any part of it. A window is not hidden by a hint (tooltip) of one of
// its own items: the pointer resting in it shows the user is looking at it.
bool in_sight_in_window(const DrawnItem& item);

}  // namespace velko::ui
