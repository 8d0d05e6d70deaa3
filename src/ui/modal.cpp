#include "ui/modal.hpp"

#include <imgui.h>
#include <imgui_internal.h>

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

bool modal_on_top() {
  ImGuiContext& g = *GImGui;
  return g.OpenPopupStack.Size > 0 && g.OpenPopupStack.back().Window == g.CurrentWindow;
}

void request_frame_while_refitting() {
  const ImGuiWindow* w = ImGui::GetCurrentWindow();
  // As the toolkit measures the content it fits the window to.
  const ImVec2 content(IM_TRUNC(ImMax(w->DC.CursorMaxPos.x, w->DC.IdealMaxPos.x) - w->DC.CursorStartPos.x),
                       IM_TRUNC(ImMax(w->DC.CursorMaxPos.y, w->DC.IdealMaxPos.y) - w->DC.CursorStartPos.y));
  if (content.x != w->ContentSizeIdeal.x || content.y != w->ContentSizeIdeal.y) request_next_frame();
}

bool modal_backdrop_clicked() {
  const ImGuiWindow* self = ImGui::GetCurrentWindow();
  return modal_on_top() && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
         !self->Rect().Contains(ImGui::GetIO().MouseClickedPos[0]);
}

}  // namespace velko::ui
