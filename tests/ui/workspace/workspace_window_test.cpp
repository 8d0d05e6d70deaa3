// The workspace in a real window, for looking at it (not run by default):
//   velko_ui_workspace_tests --gtest_also_run_disabled_tests --gtest_filter=WorkspaceWindow.*
// VELKO_DEMO_THEME=light|dark, VELKO_DEMO_WIDTH (points), VELKO_DEMO_SECONDS.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/window.hpp"
#include "ui/icons.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"
#include "ui/workspace/segments_panel.hpp"

namespace velko::ui {
namespace {

using namespace std::chrono_literals;

// An unset or empty variable gives the fallback. Non-numeric text goes through atoi and gives 0.
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

class Demo : public app::FrameHooks {
 public:
  // The icon loader, fonts and style are installed before the first frame is drawn. Any theme
  // value other than exactly "light" gives the dark theme.
  Demo(app::CreationContext& ctx) : window_(ctx.window), repaint_(ctx.repaint) {
    install_icon_loader(opengl_texture_maker());
    install_fonts();
    const char* theme = std::getenv("VELKO_DEMO_THEME");
    light_ = theme && std::string(theme) == "light";
    apply_style(light_, repaint_);
    palette_ = Palette::for_theme(light_ ? settings::Theme::Light : settings::Theme::Dark);
    media_.duration_ms = 5025040;  // 01:23:45.040
    media_.frame_rate = 25.0;
    media_.audio_codecs = {"aac"};
    media_.audio_stream = 1;
    media_.file_name = "Отпуск 2026.mp4";
    player_.position_ms = 1834500;
    // Each pair is {start, end}. An end of 0 leaves end_ms unset, so the fifth segment runs to the
    // end of the video.
    const std::uint64_t bounds[][2] = {{0, 95000},         {312000, 845250},  {1200000, 2400000},
                                       {2500000, 2600500}, {3100000, 0},      {4000000, 4300000},
                                       {4400000, 4500000}};
    list_.segments.clear();
    for (const auto& b : bounds) {
      Segment s;
      s.start_ms = b[0];
      if (b[1]) s.end_ms = b[1];
      list_.segments.push_back(s);
    }
    list_.selected = 2;
    // An error on the selected segment makes the demo show the error line.
    list_.segments[2].end_error = "Конец: должен быть позже начала.";
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(env_int("VELKO_DEMO_SECONDS", 4));
  }

  void logic(app::Frame&) override {}

  void ui(app::Frame&) override {
    // The window is resized once, on the first ui frame: the width in points from VELKO_DEMO_WIDTH
    // (default 1040), the height 700 points, both scaled through pt().
    if (!sized_) {
      sized_ = true;
      const int w = env_int("VELKO_DEMO_WIDTH", 1040);
      SDL_SetWindowSize(window_.native(), static_cast<int>(pt(static_cast<float>(w))), static_cast<int>(pt(700)));
    }
    access_begin_frame();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    // Sized to what the dock held in the last frame.
    const float dock_h = std::min(dock_height_ > 0 ? dock_height_ : pt(300), vp->Size.y);
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x, vp->Size.y - dock_h));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette_[11].vec4());
    ImGui::Begin("velko-demo-preview", nullptr, fixed);
    ImGui::PushStyleColor(ImGuiCol_Text, palette_[8].vec4());
    ImGui::TextUnformatted(media_.file_name.c_str());
    ImGui::PopStyleColor();
    ImGui::End();
    ImGui::PopStyleColor();

    // The editing dock at the bottom, as tall as its contents.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x, vp->Pos.y + vp->Size.y - dock_h));
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x, dock_h));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette_[0].vec4());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, pt(12, 8));
    ImGui::Begin("velko-editing-dock", nullptr, fixed);
    const float top = ImGui::GetCursorScreenPos().y;
    const PlayerAction a = show_segments_panel(palette_, media_, player_, &list_);
    // Content height plus the top and bottom padding. It sizes the dock in the next frame.
    dock_height_ = ImGui::GetCursorScreenPos().y - top + 2 * ImGui::GetStyle().WindowPadding.y;
    if (std::getenv("VELKO_DEMO_TRACE"))
      std::fprintf(stderr, "dock %.1f at %.1f, viewport %.0fx%.0f\n", dock_height_, top, vp->Size.x, vp->Size.y);
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    // Only seeks are applied, capped at the duration. The constructor always sets a duration, so
    // the dereference has a value.
    if (a.kind == PlayerAction::Kind::Seek || a.kind == PlayerAction::Kind::SeekAndPause)
      player_.position_ms = std::min(a.position_ms, *media_.duration_ms);

    // A repaint every 100 ms keeps frames coming without input until the deadline closes the
    // window.
    if (std::chrono::steady_clock::now() >= deadline_)
      window_.close();
    else
      repaint_.request_after(100ms);
  }

  ImVec4 clear_color() const override { return palette_[0].vec4(); }

 private:
  app::MainWindow& window_;
  Repaint repaint_;
  bool light_ = false, sized_ = false;
  float dock_height_ = 0;
  Palette palette_;
  media::MediaInfo media_;
  media::Player player_;
  SegmentList list_;
  std::chrono::steady_clock::time_point deadline_;
};

TEST(WorkspaceWindow, DISABLED_Show) {
  // The factory builds the Demo once the window exists. A normal close after the deadline should
  // return 0.
  const int rc = app::run_main_window([](app::CreationContext& ctx) -> Result<std::unique_ptr<app::FrameHooks>> {
    return std::unique_ptr<app::FrameHooks>(std::make_unique<Demo>(ctx));
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace velko::ui
