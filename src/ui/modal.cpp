#include "ui/modal.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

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

bool modal_backdrop_clicked() {
  const ImGuiWindow* self = ImGui::GetCurrentWindow();
  return modal_on_top() && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
         !self->Rect().Contains(ImGui::GetIO().MouseClickedPos[0]);
}

}  // namespace velko::ui
