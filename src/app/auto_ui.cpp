// The App's side of the Auto scenario: what the scenario may reach, the settings
// strip below the title bar and the Auto window.
#include <SDL.h>
#include <imgui.h>

#include <string>

#include "app/app.hpp"
#include "app/clipboard.hpp"
#include "ui/auto/auto_window.hpp"
#include "ui/widgets.hpp"

namespace velko::app {

// Copies the view into a std::string first, because SDL_SetClipboardText takes a NUL-terminated C
// string and a string_view need not end in one. A nonzero return becomes a failure carrying SDL's
// error text; zero gives an empty Status.
Status copy_to_clipboard(std::string_view text) {
  const std::string copy(text);
  if (SDL_SetClipboardText(copy.c_str()) != 0) return fail(SDL_GetError());
  return {};
}

// Builds the Auto window's context from the App's repaint handle, the clipboard copier, the shell
// and the report form link. The optional hook in deps_ runs last, so it can replace any of these
// fields.
ui::AutoContext App::auto_context() {
  ui::AutoContext ctx;
  ctx.repaint = repaint_;
  ctx.copy_text = copy_to_clipboard;
  ctx.shell = shell.get();
  ctx.report_url = settings.report_form_url;
  if (deps_.adjust_auto_context) deps_.adjust_auto_context(ctx);
  return ctx;
}

float App::show_auto_strip(ImVec2 pos, float width) {
  const bool have_item = selected && *selected < library.size();
  // The strip shows only when a valid item is selected and a channel is connected. Otherwise it
  // takes no height, and the library panel and workspace start right under the title bar.
  if (!have_item || !youtube_state.channel) return 0.0f;
  ImGui::SetNextWindowPos(pos);
  // Width is pinned to the viewport's and height is left free, so AlwaysAutoResize fits only the
  // height to the settings.
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ui::pt(12, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette[1].vec4());
  std::optional<ui::AutoSettingsAction> action;
  float height = 0.0f;
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (ImGui::Begin("velko-auto-settings", nullptr, flags)) {
    {
      // Behind a blocking window it draws as it is but does not react.
      ui::BlockedScope off(blocking_window_open());
      action = ui::show_auto_settings(auto_scenario, youtube_state.channel->title, palette);
    }
    // Read only when Begin succeeds; a collapsed or clipped strip reports zero height.
    height = ImGui::GetWindowHeight();
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  // Carried out after the window and its style stack are closed.
  if (action) open_link(action->open_link);
  return height;
}

void App::show_auto_window() { ui::show_auto_window(auto_scenario, auto_context(), palette, export_queue); }

}  // namespace velko::app
