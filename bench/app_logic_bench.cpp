// Times App::logic on a quiet frame: a library of 1,000 videos and two export
// jobs running, no window. Prints the median and other quantiles per call.
//   velko_app_logic_bench [ITEMS] [CALLS]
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

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 20000;

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().LogFilename = nullptr;

  bench::QuietAppParts parts("velko-logic-bench");
  auto launch_shared = std::make_shared<launch::IpcShared>();
  app::App a(parts.cc, std::make_unique<launch::IpcServer>(launch_shared), std::nullopt, std::move(parts.deps));

  // The library, imported as one batch of relative paths (nothing is written).
  std::vector<fs::path> paths;
  for (int i = 0; i < items; ++i) paths.push_back(platform::path_from_utf8("videos/clip-" + std::to_string(i) + ".mp4"));
  a.queue_import(paths, false);
  for (const auto& p : paths) {
    media::MediaInfo m;
    m.path = p;
    m.file_name = platform::path_to_utf8(p.filename());
    m.duration_ms = 60'000;
    m.width = 1280;
    m.height = 720;
    parts.ends.events.send(media::ImportEvent{media::ImportEvent::Probed{std::move(m), p}});
  }
  parts.ends.events.send(media::ImportEvent{media::ImportEvent::BatchDone{}});

  bench::RunningJobs jobs(a, parts.tools);

  app::Frame frame{parts.window, parts.repaint, {}};
  frame.painted = false;
  // A frame takes a slice of the answers: the imports come in over the first frames.
  for (int f = 0; f <= items && a.library.size() < static_cast<std::size_t>(items); ++f) a.logic(frame);
  if (a.library.size() != static_cast<std::size_t>(items)) {
    std::fprintf(stderr, "library holds %zu items\n", a.library.size());
    return 1;
  }

  std::vector<double> ns;
  ns.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    a.logic(frame);
    const auto t1 = std::chrono::steady_clock::now();
    ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  std::sort(ns.begin(), ns.end());
  auto q = [&](double f) { return ns[static_cast<std::size_t>(f * static_cast<double>(ns.size() - 1))] / 1000.0; };
  std::printf("App::logic, %d items, 2 running jobs, %d calls: median %.2f us, p90 %.2f us, p99 %.2f us, max %.2f us\n",
              items, calls, q(0.5), q(0.9), q(0.99), q(1.0));

  jobs.release();
  a.on_exit();
  return 0;
}
