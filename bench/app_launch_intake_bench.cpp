// Times the frames of App::logic while a Join request of many short paths is
// taken in: from the frame that takes it from the pipe server's queue to the
// frame that sends its batch to the import worker. Each path comes twice
// (every repeat is dropped). Prints, over the runs, the median of each run's
// longest frame, the median number of frames and the median total, in wall
// time and in the window thread's processor time.
//   velko_app_launch_intake_bench [PATHS] [RUNS]
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app_bench_support.hpp"
#include "platform/os.hpp"

namespace {

using namespace velko;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t paths = argc > 1 ? static_cast<std::size_t>(std::atoll(argv[1])) : 1'000'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().LogFilename = nullptr;
  const fs::path settings = fs::temp_directory_path() / "velko-intake-bench";
  const media::Tools tools{"ffmpeg", "ffprobe"};

  std::vector<double> longest_ms, frames, total_ms, longest_cpu_ms, total_cpu_ms;
  for (int run = 0; run < runs; ++run) {
    bench::QuietWindow window;
    Repaint repaint;
    app::CreationContext cc{window, repaint};
    bench::ImportEnds ends;
    auto shared = std::make_shared<launch::IpcShared>();
    app::App a(cc, std::make_unique<launch::IpcServer>(shared), std::nullopt, bench::quiet_deps(tools, settings, ends));
    app::Frame frame{window, repaint, {}};
    frame.painted = false;
    a.logic(frame);  // the start's own work, not timed

    launch::LaunchRequest r;
    r.kind = launch::LaunchKind::Join;
    r.paths.reserve(paths);
    for (std::size_t i = 0; i < paths; ++i)
      r.paths.push_back(platform::path_from_utf8("/v/" + std::to_string(i % (paths / 2 + 1)) + ".mp4").native());
    if (!launch::push_launch_request(*shared, std::move(r))) return 1;

    double longest = 0, total = 0, longest_cpu = 0, total_cpu = 0;
    int n = 0, longest_at = 0;
    while (!a.explorer_action && n < 100000) {
      const double c0 = bench::thread_cpu_ms();
      const auto t0 = Clock::now();
      a.logic(frame);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      const double cpu = bench::thread_cpu_ms() - c0;
      longest = std::max(longest, ms);
      if (cpu > longest_cpu) longest_cpu = cpu, longest_at = n;
      total += ms;
      total_cpu += cpu;
      ++n;
    }
    auto batch = ends.batches.try_recv();
    if (!a.explorer_action || !batch) {
      std::fprintf(stderr, "the request was not taken in\n");
      return 1;
    }
    longest_ms.push_back(longest);
    frames.push_back(n);
    total_ms.push_back(total);
    longest_cpu_ms.push_back(longest_cpu);
    total_cpu_ms.push_back(total_cpu);
    std::printf("run %d: %d frames, longest %.2f ms, longest processor %.2f ms (frame %d), total %.1f ms (processor "
                "%.1f), %zu distinct paths sent\n",
                run + 1, n, longest, longest_cpu, longest_at + 1, total, total_cpu, batch->size());
  }
  std::printf("Join of %zu short paths taken in, %d runs: longest frame median %.2f ms, frames median %.0f, "
              "total median %.1f ms\n",
              paths, runs, median(longest_ms), median(frames), median(total_ms));
  std::printf("  the window thread's processor time: longest frame median %.2f ms, total median %.1f ms\n",
              median(longest_cpu_ms), median(total_cpu_ms));
  return 0;
}
