// Times one frame of the whole main window's UI (App::logic and App::ui, the
// toolkit's frame around them, no renderer) with a library of 1,000 videos,
// the selected one in the editing dock and two export jobs in the jobs panel.
// The library list draws only its visible rows. Prints quantiles per frame.
//   velko_app_ui_bench [ITEMS] [FRAMES]
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app_bench_support.hpp"
#include "platform/os.hpp"
#include "ui/icons.hpp"
#include "ui/library.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace {

using namespace velko;
namespace fs = std::filesystem;

ui::Segment seg(std::uint64_t start, std::optional<std::uint64_t> end) {
  ui::Segment s;
  s.start_ms = start;
  s.end_ms = end;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int frames = argc > 2 ? std::atoi(argv[2]) : 2000;

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(1040, 700);

  bench::QuietAppParts parts("velko-ui-bench");
  parts.deps.install_toolkit_resources = [] {
    ui::TextureMaker maker;
    maker.create = [](const unsigned char*, int, int) { return reinterpret_cast<ImTextureID>(std::intptr_t{1}); };
    maker.destroy = [](ImTextureID) {};
    ui::install_icon_loader(std::move(maker));
    ui::install_fonts();
  };
  app::App a(parts.cc, nullptr, std::nullopt, std::move(parts.deps));
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

  // The library, as if imported; the middle one selected with a few segments.
  const char* names[] = {"Отпуск на море 2024.mp4", "clip with spaces.mkv", "«Интервью» с гостем — часть 2.mov"};
  for (int i = 0; i < items; ++i) {
    media::MediaInfo m;
    m.file_name = std::to_string(i) + " " + names[i % 3];
    m.path = platform::path_from_utf8("videos/" + m.file_name);
    m.container = "MP4";
    m.video_codec = "h264";
    m.duration_ms = 60'000 + static_cast<std::uint64_t>(i);
    m.frame_rate = 25.0;
    m.width = 1280;
    m.height = 720;
    a.library.push_back(std::move(m));
    a.segment_lists.emplace_back();
  }
  a.selected = static_cast<std::size_t>(items / 2);
  a.segment_lists[*a.selected].segments = {seg(0, 10'000), seg(20'000, 30'000),
                                           seg(40'000, std::nullopt)};
  a.player.media = a.library[*a.selected];

  bench::RunningJobs jobs(a, parts.tools);

  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(frames));
  std::size_t rows = 0;
  for (int f = 0; f < frames + 30; ++f) {
    app::Frame frame{parts.window, parts.repaint, {}};
    const auto t0 = std::chrono::steady_clock::now();
    bench::headless_frame(a, frame);
    const auto t1 = std::chrono::steady_clock::now();
    if (f >= 30) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    rows = ui::library_rows_drawn();
  }
  std::sort(us.begin(), us.end());
  auto q = [&](double p) { return us[static_cast<std::size_t>(p * static_cast<double>(us.size() - 1))]; };
  std::printf("App::ui frame, %d library items (%zu rows drawn), %d frames: median %.1f us, p90 %.1f us, p99 %.1f us\n",
              items, rows, frames, q(0.5), q(0.9), q(0.99));

  jobs.release();
  a.on_exit();
  ImGui::DestroyContext();
  return 0;
}
