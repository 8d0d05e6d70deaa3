#include "ui/modal.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "ui/widgets.hpp"

namespace velko::ui {

void open_modal(std::string_view id) {
  const std::string name(id);
  if (!ImGui::IsPopupOpen(name.c_str())) ImGui::OpenPopup(name.c_str());
}

void close_modal(std::string_view id) {
  const std::string name(id);
  ImGuiContext& g = *GImGui;
  const ImGuiID pid = ImGui::GetID(name.c_str());
  for (int i = 0; i < g.OpenPopupStack.Size; ++i)
    if (g.OpenPopupStack[i].PopupId == pid) {
      ImGui::ClosePopupToLevel(i, true);
      return;
    }
}

namespace {

// What the window held in its last frame differs from what it was fitted to:
// the toolkit fits it (and the areas in it that fit their content) anew.
bool content_changed(const ImGuiWindow* w) {
  // As the toolkit measures the content it fits the window to.
  const ImVec2 content(IM_TRUNC(ImMax(w->DC.CursorMaxPos.x, w->DC.IdealMaxPos.x) - w->DC.CursorStartPos.x),
                       IM_TRUNC(ImMax(w->DC.CursorMaxPos.y, w->DC.IdealMaxPos.y) - w->DC.CursorStartPos.y));
  return content.x != w->ContentSizeIdeal.x || content.y != w->ContentSizeIdeal.y;
}

bool still_fitting(const ImGuiWindow* w) {
  if (content_changed(w)) return true;
  for (const ImGuiWindow* child : w->DC.ChildWindows)
    if (child->WasActive && still_fitting(child)) return true;
  return false;
}

}  // namespace

void place_modal(std::string_view id) {
  const std::string name(id);
  // Within the work area: above the line of a refused close, when it shows.
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 centre = vp->GetWorkCenter();
  ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
  const ImGuiID held_key = w ? ImHashStr("##velko-modal-held", 0, w->ID) : 0;
  if (!w || !w->WasActive || w->Hidden) {
    // Coming up: the toolkit measures it first, and centres it by that size.
    if (w) w->StateStorage.SetBool(held_key, false);
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    return;
  }
  if (!w->StateStorage.GetBool(held_key, false)) {
    // Centred until it has come to rest at the size it fits to; from then on its top edge holds.
    if (!still_fitting(w)) w->StateStorage.SetBool(held_key, true);
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    return;
  }
  // The height it takes in this frame, as the toolkit fits it to last frame's content.
  const float next_h = ImGui::CalcWindowNextAutoFitSize(w).y;
  const float bottom = vp->WorkPos.y + vp->WorkSize.y;
  const float top = std::max(vp->WorkPos.y, std::min(w->Pos.y, bottom - next_h));
  ImGui::SetNextWindowPos(ImVec2(centre.x, top), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
}

bool modal_on_top() {
  ImGuiContext& g = *GImGui;
  return g.OpenPopupStack.Size > 0 && g.OpenPopupStack.back().Window == g.CurrentWindow;
}

void request_frame_while_refitting() {
  if (content_changed(ImGui::GetCurrentWindow())) request_next_frame();
}

bool modal_backdrop_clicked() {
  const ImGuiWindow* self = ImGui::GetCurrentWindow();
  return modal_on_top() && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
         !self->Rect().Contains(ImGui::GetIO().MouseClickedPos[0]);
}

}  // namespace velko::ui
