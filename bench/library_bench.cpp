// The library panel's frame cost: a frame with 10, 1,000 and 100,000 videos,
// headless (no renderer). With --show dark|light it opens a real window with the
// panel instead, for a screenshot; the window closes itself after 20 seconds.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/window.hpp"
#include "platform/os.hpp"
#include "ui/icons.hpp"
#include "ui/library.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

using namespace velko;

namespace {

// Cycles five names and containers; for more than five items each name gets its index as a prefix
// so all are distinct. Items with i % 5 == 3 get no duration and those with i % 5 == 4 an empty
// container. Example: i = 0 gives 1000 × 83 × 1 + 456 = 83,456 ms.
media::MediaList sample(std::size_t n) {
  const char* names[] = {"Отпуск на море 2024.mp4", "clip with spaces.mkv", "«Интервью» с гостем — часть 2.mov",
                         "очень длинное название видео которое не помещается в строку.webm", "a.ts"};
  const char* containers[] = {"MP4", "MKV", "MOV", "WebM", ""};
  media::MediaList v;
  for (std::size_t i = 0; i < n; ++i) {
    media::MediaInfo m;
    m.file_name = n <= 5 ? names[i % 5] : std::to_string(i) + " " + names[i % 5];
    m.path = platform::path_from_utf8("/videos/" + m.file_name);
    m.container = containers[i % 5];
    if (i % 5 != 3) m.duration_ms = 1000ull * 83 * (i + 1) + 456;
    m.width = m.height = 64;
    v.push_back(std::move(m));
  }
  return v;
}

// The first 20 frames are warm-up and not recorded; each timed frame spans NewFrame through
// Render, with item items / 2 selected. Returns the upper middle of the sorted times.
double median_frame_us(std::size_t items, int frames) {
  const auto library = sample(items);
  const ui::Palette p = ui::Palette::for_theme(settings::Theme::Dark);
  std::vector<double> times;
  for (int f = 0; f < frames + 20; ++f) {
    const auto t0 = std::chrono::steady_clock::now();
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ui::access_begin_frame();
    // The panel sits 48 below the top and is 752 high, so only the rows fitting that height are
    // drawn.
    ui::show_library_side_panel(ImVec2(0, 48), 752, p, library, items / 2);
    ImGui::Render();
    const auto t1 = std::chrono::steady_clock::now();
    if (f >= 20) times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Shows the five-item sample in a real window; the constructor runs inside run_main_window's
// creation callback, where the OpenGL texture maker, fonts and style are installed.
class ShowHooks : public app::FrameHooks {
 public:
  ShowHooks(bool light, app::MainWindow& w) : light_(light), window_(w), library_(sample(5)) {
    ui::install_icon_loader(ui::opengl_texture_maker());
    ui::install_fonts();
    ui::apply_style(light, Repaint{});
    palette_ = ui::Palette::for_theme(light ? settings::Theme::Light : settings::Theme::Dark);
    start_ = std::chrono::steady_clock::now();
  }
  void logic(app::Frame&) override {}
  void ui(app::Frame& frame) override {
    ui::access_begin_frame();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Item 1 stays selected whatever is clicked; sel_ only records the last Select action.
    auto a = ui::show_library_side_panel(ImVec2(vp->Pos.x, vp->Pos.y), vp->Size.y, palette_, library_, 1);
    if (a && a->kind == ui::LibraryAction::Kind::Select) sel_ = a->index;
    if (std::chrono::steady_clock::now() - start_ > std::chrono::seconds(20)) window_.close();
    // A repaint every 200 ms keeps frames coming without input, so the 20 s check runs and the
    // window closes on its own.
    frame.repaint.request_after(std::chrono::milliseconds(200));
  }
  ImVec4 clear_color() const override { return palette_.background.vec4(); }

 private:
  bool light_;
  app::MainWindow& window_;
  media::MediaList library_;
  ui::Palette palette_;
  std::size_t sel_ = 1;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--show") == 0) {
    const bool light = std::strcmp(argv[2], "light") == 0;
    return app::run_main_window([light](app::CreationContext& ctx) -> Result<std::unique_ptr<app::FrameHooks>> {
      return std::unique_ptr<app::FrameHooks>(std::make_unique<ShowHooks>(light, ctx.window));
    });
  }

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1040, 800);
  ui::install_fonts();
  // Each icon gets its own non-zero fake texture id; nothing is uploaded.
  int textures = 0;
  ui::TextureMaker maker;
  maker.create = [&](const unsigned char*, int, int) {
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(++textures));
  };
  maker.destroy = [](ImTextureID) {};
  ui::install_icon_loader(std::move(maker));

  // argv[1] is the frame count here, at least 1.
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const double small = median_frame_us(10, frames);
  const double thousand = median_frame_us(1000, frames);
  const double huge = median_frame_us(100000, frames);
  std::printf("library panel frame, median of %d: 10 videos %.1f us, 1000 videos %.1f us, 100000 videos %.1f us\n",
              frames, small, thousand, huge);
  // library_rows_drawn reflects the last frame drawn, from the 100,000-video run.
  std::printf("rows drawn per frame (the panel is 752 high): %zu; 1000/10 ratio %.2f, 100000/10 ratio %.2f\n",
              ui::library_rows_drawn(), thousand / small, huge / small);
  ImGui::DestroyContext();
  return 0;
}
