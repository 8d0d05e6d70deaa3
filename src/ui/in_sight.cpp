#include "ui/in_sight.hpp"

namespace velko::ui {

namespace {

// As the toolkit orders its windows when it renders them: tooltips above the rest.
int display_layer(const ImGuiWindow* w) { return (w->Flags & ImGuiWindowFlags_Tooltip) ? 1 : 0; }

bool shown_this_frame(const ImGuiWindow* w) { return w->Active && !w->Hidden; }

// A tooltip begun inside `owner` or one of its areas.
bool hint_of(const ImGuiWindow* tooltip, const ImGuiWindow* owner) {
  if (!(tooltip->Flags & ImGuiWindowFlags_Tooltip)) return false;
  for (const ImGuiWindow* w = tooltip->ParentWindowInBeginStack; w; w = w->ParentWindow)
    if (w == owner) return true;
  return false;
}

}  // namespace

ImRect main_window_rect() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  return ImRect(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y));
}

DrawnItem drawn_item() {
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  return DrawnItem{w, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), w->ClipRect};
}

DrawnItem drawn_window() {
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImRect inside = main_window_rect();
  ImRect r = w->Rect();
  r.ClipWithFull(inside);
  return DrawnItem{.window = w, .rect = r, .clip = inside, .whole_window = true};
}

bool in_sight_in_window(const DrawnItem& item) {
  if (!item.window && !item.foreground) return false;
  const ImRect& r = item.rect;
  if (!(r.GetWidth() > 0 && r.GetHeight() > 0)) return false;
  if (!item.clip.Contains(r) || !main_window_rect().Contains(r)) return false;
  if (item.foreground) return true;
  // The window and the areas it lies in were all drawn where they show.
  for (const ImGuiWindow* w = item.window; w; w = (w->Flags & ImGuiWindowFlags_ChildWindow) ? w->ParentWindow : nullptr)
    if (!shown_this_frame(w)) return false;
  // No window in front of its own covers any of it.
  const ImGuiContext& g = *GImGui;
  // Windows are listed from the back to the front.
  const ImGuiWindow* root = item.window->RootWindow;
  bool past_root = false;
  for (const ImGuiWindow* w : g.Windows) {
    if (w == root) {
      past_root = true;
      continue;
    }
    if ((w->Flags & ImGuiWindowFlags_ChildWindow) || !shown_this_frame(w)) continue;
    if (item.whole_window && hint_of(w, item.window)) continue;
    const bool in_front = display_layer(w) > display_layer(root) ||
                          (display_layer(w) == display_layer(root) && past_root);
    if (in_front && w->Rect().Overlaps(r)) return false;
  }
  return true;
}

}  // namespace velko::ui
