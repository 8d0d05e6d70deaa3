// What the main window shows of the App for now: the title bar with the theme
// switch and the log button, the problems found, and the log window.
#include <imgui.h>

#include <algorithm>

#include "app/app.hpp"
#include "platform/window_frame.hpp"
#include "ui/title_bar.hpp"
#include "ui/widgets.hpp"

namespace velko::app {

void App::show_central_area() {
  // The workspace (status, preview, editing dock) takes this area.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, palette.danger.vec4());
  if (startup_notice) ImGui::TextUnformatted(startup_notice->c_str());
  for (const std::string& n : notices) ImGui::TextUnformatted(n.c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
}

void App::ui(Frame& frame) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Windows that cover the main one. The export window counts once it is drawn.
  const bool blocking_open = ui::youtube_window_open(youtube_state) || explorer_dialog.open;
  // Dropped files come from SDL, or on Windows from the drop target, which also
  // refuses them while a blocking window is open.
  if (drop_target) drop_target->set_accepting(!blocking_open);
  if (!blocking_open) {
    std::vector<std::filesystem::path> paths = take_drops(frame);
    if (!paths.empty()) queue_import(std::move(paths), false);
  }

  const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                 ImGuiWindowFlags_NoScrollWithMouse;

  // Title bar: a top panel exactly 48 points high.
  const float bar_h = std::min(ui::pt(ui::kTitleBarHeight), vp->Size.y);
  std::optional<ui::TitleBarAction> action;
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x, bar_h));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette.surface.vec4());
  if (ImGui::Begin("velko-title-bar", nullptr, fixed)) {
    if (blocking_open) ImGui::BeginDisabled();
    ui::YouTubeButtonContent youtube{"Подключить YouTube", {}};
    if (youtube_state.channel) {
      youtube.label = youtube_state.channel->title;
      youtube.avatar = youtube_state.channel->avatar;
    }
    const bool export_available = selected.has_value() && tools.has_value();
    action = ui::show_title_bar(vp->Pos, vp->Size.x, bar_h, palette, light_theme, export_available, youtube,
                                frame.window);
    if (blocking_open) ImGui::EndDisabled();
  }
  ImGui::End();
  const float top_h = bar_h + show_auto_strip(ImVec2(vp->Pos.x, vp->Pos.y + bar_h), vp->Size.x);

  // The library panel on the left, below the bar.
  if (blocking_open) ImGui::BeginDisabled();
  const std::optional<ui::LibraryAction> library_action = ui::show_library_side_panel(
      ImVec2(vp->Pos.x, vp->Pos.y + top_h), std::max(vp->Size.y - top_h, 0.0f), palette, library, selected);
  if (blocking_open) ImGui::EndDisabled();
  const float panel_w = std::min(ui::library_side_panel_width(), vp->Size.x);

  // The rest of the window.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + panel_w, vp->Pos.y + top_h));
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x - panel_w, std::max(vp->Size.y - top_h, 0.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ui::pt(16, 12));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette.background.vec4());
  if (ImGui::Begin("velko-central", nullptr, fixed & ~ImGuiWindowFlags_NoScrollWithMouse)) show_central_area();
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);

  if (library_action) apply_library_action(*library_action);

  if (action) {
    using K = ui::TitleBarAction::Kind;
    switch (action->kind) {
      case K::ToggleLogWindow:
        log_window_open = !log_window_open;
        break;
      case K::ToggleTheme:
        toggle_theme();
        break;
      case K::StartAuto: {
        const bool have = selected && *selected < library.size();
        ui::start_auto_scenario(auto_scenario, youtube_state, have ? &library[*selected] : nullptr,
                                have ? &segment_lists[*selected] : nullptr, tools, export_queue);
        break;
      }
      case K::OpenExplorerDialog:
        ui::toggle_explorer_dialog(explorer_dialog);
        break;
      case K::ToggleYouTubeWindow:
        youtube_state.account_window_open = !youtube_state.account_window_open;
        break;
      case K::OpenReportForm:
        open_link(settings.report_form_url);
        break;
      default:
        break;  // the export window and YouTube come with their windows
    }
  }

  if (!blocking_open) show_drop_overlay();
  ui::show_log_window(log_window_open, log, palette, repaint_);
  ui::show_explorer_dialog(explorer_dialog, palette);
  show_youtube_windows();
  show_auto_window();
  platform::set_blocking_window_open(blocking_open);
}

}  // namespace velko::app
