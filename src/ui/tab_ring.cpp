#include "ui/tab_ring.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/widgets.hpp"

namespace velko::ui {

namespace {

// A move into another panel, taken up by the next frame.
struct PendingEntry {
  const ImGuiContext* context = nullptr;
  ImGuiID window = 0;
  int direction = 0;  // +1: its first control; -1: its last
};

PendingEntry g_pending;

}  // namespace

void tab_ring_begin() {
  ImGuiContext& g = *GImGui;
  const PendingEntry entry = g_pending;
  g_pending = {};
  if (entry.context != &g || entry.direction == 0) return;
  ImGuiWindow* target = ImGui::FindWindowByID(entry.window);
  if (!target || !target->WasActive || g.NavMoveSubmitted) return;
  ImGui::FocusWindow(target);
  g.NavId = 0;
  g.NavLayer = ImGuiNavLayer_Main;
  g.NavFocusScopeId = target->NavRootFocusScopeId;
  // A tabbing request from no item: forward it lands on the first stop of the
  // panel, backward on the last, as the toolkit's own Tab does round one panel.
  ImGui::NavMoveRequestSubmit(ImGuiDir_None, entry.direction < 0 ? ImGuiDir_Up : ImGuiDir_Down,
                              ImGuiNavMoveFlags_IsTabbing | ImGuiNavMoveFlags_Activate,
                              ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
  g.NavTabbingDir = entry.direction < 0 ? -1 : 0;
  g.NavTabbingCounter = -1;
  // The toolkit moves the focus as the next frame begins: that frame shows it.
  request_next_frame();
}

void tab_ring_end(std::span<const char* const> panels) {
  ImGuiContext& g = *GImGui;
  if (!g.NavMoveScoringItems || !(g.NavMoveFlags & ImGuiNavMoveFlags_IsTabbing) ||
      (g.NavMoveFlags & ImGuiNavMoveFlags_FocusApi) || !g.NavWindow || !g.NavIdIsAlive)
    return;
  // Only Tab and Shift+Tab from a control that has the focus: both go round
  // when nothing comes after (before) it in the panel.
  const bool forward_wraps = g.NavTabbingDir == +1 && g.NavTabbingCounter == 1;
  const bool backward_wraps = g.NavTabbingDir == -1;
  if (!forward_wraps && !backward_wraps) return;
  const ImGuiWindow* root = g.NavWindow->RootWindowForNav;
  const int n = static_cast<int>(panels.size());
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (const ImGuiWindow* w = ImGui::FindWindowByName(panels[static_cast<std::size_t>(i)]); w && w == root) at = i;
  if (at < 0 || n < 2) return;
  const int step = forward_wraps ? 1 : -1;
  // The next panel shown; one without controls is passed on by the next frame's request finding nothing.
  for (int k = 1; k < n; ++k) {
    const ImGuiWindow* next = ImGui::FindWindowByName(panels[static_cast<std::size_t>(((at + step * k) % n + n) % n)]);
    if (!next || !next->Active) continue;
    ImGui::NavMoveRequestCancel();
    g_pending = PendingEntry{&g, next->ID, step};
    request_next_frame();
    return;
  }
}

}  // namespace velko::ui
