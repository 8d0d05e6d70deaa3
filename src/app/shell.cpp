/*
 * Builds the application shell. The constructor installs icon loading and fonts, loads the
 * settings and applies the matching style and palette, and keeps any load error as a start-up
 * notice. Each frame, ui draws a fixed title bar and a central panel below it, acts on the action
 * the title bar returns, and then shows the log window and the explorer dialog. toggle_theme
 * changes the theme flag, the settings and the palette together, then saves the settings.
 * create_shell installs the window frame first and returns that failure instead of building a
 * Shell.
 */
#include "app/shell.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/window_frame.hpp"
#include "platform/window_frame.hpp"
#include "ui/icons.hpp"
#include "ui/widgets.hpp"

namespace velko::app {

using settings::Theme;

Shell::Shell(const Repaint& repaint) : repaint_(repaint) {
  ui::install_icon_loader(ui::opengl_texture_maker());
  ui::install_fonts();

  std::optional<std::string> settings_error;
  if (auto loaded = settings::load_settings())
    settings_ = std::move(loaded).value();
  else
    settings_error = loaded.error();  // the defaults stay; the file is not rewritten
  light_theme_ = settings_.theme == Theme::Light;
  ui::apply_style(light_theme_, repaint_);
  palette_ = ui::Palette::for_theme(settings_.theme);

  // The load error is kept for the whole run: it is logged once here and drawn in the central area
  // every frame.
  startup_notice_ = settings_error;
  if (startup_notice_) ui::log_push(log_, ui::LogLevel::Warning, *startup_notice_);
}

void Shell::logic(Frame&) {}

void Shell::toggle_theme() {
  light_theme_ = !light_theme_;
  settings_.theme = light_theme_ ? Theme::Light : Theme::Dark;
  palette_ = ui::Palette::for_theme(settings_.theme);
  ui::apply_style(light_theme_, repaint_);
  // A failed save only adds a notice, and the new theme stays in effect for this run.
  if (Status st = settings::save_settings(settings_); !st) ui::push_notice(notices_, log_, st.error());
  repaint_.request();
}

void Shell::show_central_area() {
  // Problems for the user: the start-up notice and the notice list.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, palette_.danger.vec4());
  if (startup_notice_) ImGui::TextUnformatted(startup_notice_->c_str());
  for (const std::string& n : notices_) ImGui::TextUnformatted(n.c_str());
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
}

void Shell::ui(Frame& frame) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // This is read before the action is applied, so the disabled title bar and
  // set_blocking_window_open both use the dialog's state from the start of the frame, even if the
  // dialog is toggled later in this frame.
  const bool blocking_open = explorer_.open;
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
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette_.surface.vec4());
  if (ImGui::Begin("velko-title-bar", nullptr, fixed)) {
    if (blocking_open) ImGui::BeginDisabled();
    const std::optional<ui::YouTubeButtonContent> youtube = ui::YouTubeButtonContent{"Подключить YouTube", {}};
    action = ui::show_title_bar(vp->Pos, vp->Size.x, bar_h, palette_, light_theme_, false, youtube, frame.window);
    if (blocking_open) ImGui::EndDisabled();
  }
  ImGui::End();

  // The rest of the window.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x, vp->Pos.y + bar_h));
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x, std::max(vp->Size.y - bar_h, 0.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ui::pt(16, 12));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette_.background.vec4());
  // The central panel drops NoScrollWithMouse so that a long notice list can be scrolled with the
  // wheel.
  if (ImGui::Begin("velko-central", nullptr, fixed & ~ImGuiWindowFlags_NoScrollWithMouse)) show_central_area();
  ImGui::End();
  ImGui::PopStyleColor(2);
  // These pop the two colours and four style variables pushed for both panels. The title bar's
  // border and rounding settings are therefore still in effect for the central panel, which
  // overrides only padding and background.
  ImGui::PopStyleVar(4);

  if (action) {
    using K = ui::TitleBarAction::Kind;
    switch (action->kind) {
      case K::ToggleLogWindow:
        log_window_open_ = !log_window_open_;
        break;
      case K::ToggleTheme:
        toggle_theme();
        break;
      case K::OpenExplorerDialog:
        ui::toggle_explorer_dialog(explorer_);
        break;
      default:
        break;  // the commands of the later subsystems
    }
  }

  ui::show_log_window(log_window_open_, log_, palette_, repaint_);
  ui::show_explorer_dialog(explorer_, palette_);
  platform::set_blocking_window_open(blocking_open);
}

Result<std::unique_ptr<FrameHooks>> create_shell(CreationContext& ctx) {
  if (Status st = install_window_frame(ctx.window.native()); !st) return st.failure();
  return std::unique_ptr<FrameHooks>(std::make_unique<Shell>(ctx.repaint));
}

}  // namespace velko::app
