// Time of one frame of the segments workspace, headless (no window, no renderer):
// the toolkit's frame with the whole dock laid out and its draw lists built.
//   velko_workspace_bench [FRAMES]   medians for 10, 1,000 and 100,000 segments
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ui/icons.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"
#include "ui/workspace/segment_list.hpp"
#include "ui/workspace/segments_panel.hpp"

using namespace velko;
using Clock = std::chrono::steady_clock;

namespace {

// Upper middle of the sorted copy: 2000 samples give index 1000.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Timing {
  double median_us, p90_us;
  std::size_t chips;
};

// Segments are 3000 ms long and start every 4000 ms, so 100,000 of them reach 399,999,000 ms
// against a 5,025,040 ms clip; the middle one is selected.
Timing run(std::size_t segments, int frames) {
  const ui::Palette palette = ui::Palette::for_theme(settings::Theme::Dark);
  media::MediaInfo media;
  media.duration_ms = 5025040;
  media.frame_rate = 25.0;
  media.audio_codecs = {"aac"};
  media::Player player;
  player.position_ms = 1834500;
  ui::SegmentList list;
  // Emptied first so the list holds exactly `segments` entries.
  list.segments.clear();
  for (std::size_t i = 0; i < segments; ++i) {
    ui::Segment s;
    s.start_ms = i * 4000;
    s.end_ms = i * 4000 + 3000;
    list.segments.push_back(s);
  }
  list.selected = segments / 2;

  ImGuiIO& io = ImGui::GetIO();
  std::vector<double> times;
  std::size_t chips = 0;
  for (int f = 0; f < frames + 20; ++f) {
    io.DeltaTime = 1.0f / 60.0f;
    // The pointer moves over the dock, as it does while the user works.
    io.AddMousePosEvent(100.0f + static_cast<float>(f % 400), 650.0f);
    // Timed from NewFrame to Render: layout and draw-list building, no rendering.
    const auto t0 = Clock::now();
    ImGui::NewFrame();
    ui::access_begin_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("velko-editing-dock", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ui::PlayerAction a = ui::show_segments_panel(palette, media, player, &list);
    ImGui::End();
    ImGui::Render();
    const auto t1 = Clock::now();
    (void)a;
    // Only the last frame's chip count is kept.
    chips = ui::segment_chips_drawn();
    if (f >= 20) times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  // sorted.size() * 9 / 10 is the p90 index: 2000 frames give 1800.
  return {median(times), sorted[sorted.size() * 9 / 10], chips};
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1040, 700);
  // Scale 1, default font faces, a fake texture id of 1 for every icon and the dark style, so runs
  // are comparable without a renderer.
  ui::set_pixels_per_point(1.0f);
  ui::install_font_faces(ui::FontFaces{});
  ui::TextureMaker maker;
  maker.create = [](const unsigned char*, int, int) { return reinterpret_cast<ImTextureID>(std::intptr_t{1}); };
  maker.destroy = [](ImTextureID) {};
  ui::install_icon_loader(std::move(maker));
  ImGui::GetStyle() = ui::build_style(settings::Theme::Dark);

  const Timing base = run(10, frames);
  std::printf("segments      chips laid out   median µs   p90 µs\n");
  std::printf("%8zu %16zu %11.1f %8.1f\n", std::size_t{10}, base.chips, base.median_us, base.p90_us);
  // Each larger count is reported as a multiple of the 10-segment median.
  for (std::size_t n : {std::size_t{1000}, std::size_t{100000}}) {
    const Timing r = run(n, frames);
    std::printf("%8zu %16zu %11.1f %8.1f   (%.2f × the 10-segment frame)\n", n, r.chips, r.median_us, r.p90_us,
                r.median_us / base.median_us);
  }
  ImGui::DestroyContext();
  return 0;
}
