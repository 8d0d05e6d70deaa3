// Joins handed over from Explorer with a million files that cannot be imported
// and a hundred thousand that can, through the whole window's frames: each
// request goes through the wire's encoder and decoder into the pipe server's
// queue, App::logic takes it in, and the import worker's answers (played here,
// a fixed number before each frame, as a fast worker would send them) are taken
// in by App::logic while App::ui draws the problem list and the library. Then
// idle frames with everything listed. Each size runs RUNS times; prints the
// medians of the longest frame, the median frame and the total, and the ratio
// of the totals of the two sizes (10 when the work is linear). With MISSING 0
// every Join opens: the Join window stays open over its rows while the later
// requests import and through the idle frames. REQUESTS (4) splits the files
// into that many requests; 1 sends the wire's largest request.
//   velko_app_join_failures_bench [MISSING] [IMPORTED] [RUNS] [REQUESTS]
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app_bench_support.hpp"
#include "launch/wire.hpp"
#include "platform/os.hpp"
#include "ui/icons.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace {

using namespace velko;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Answers the worker sends between two frames.
constexpr std::size_t kAnswersPerFrame = 8192;
constexpr int kIdleFrames = 300;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct RunFigures {
  double longest_ms = 0, median_ms = 0, total_ms = 0, idle_ms = 0;
  double longest_cpu_ms = 0, total_cpu_ms = 0, idle_cpu_ms = 0;
  int frames = 0, longest_at = 0;
  std::size_t failures = 0, library = 0;
};

RunFigures run(std::size_t missing, std::size_t imported, std::size_t requests) {
  bench::QuietAppParts parts("velko-join-failures-bench");
  parts.deps.install_toolkit_resources = [] {};
  auto shared = std::make_shared<launch::IpcShared>();
  app::App a(parts.cc, std::make_unique<launch::IpcServer>(shared), std::nullopt, std::move(parts.deps));
  bench::ImportEnds& worker = parts.ends;

  // Joins as second starts write them and the pipe server reads them: a
  // request holds at most 16 MiB, so the files come in `requests`, each with
  // its share of the missing and of the importable files, spread evenly.
  std::size_t next = 0;
  auto hand_over = [&](std::size_t m, std::size_t k) {
    launch::LaunchRequest r;
    r.kind = launch::LaunchKind::Join;
    const std::size_t n = m + k;
    r.paths.reserve(n);
    for (std::size_t i = 0; i < n; ++i, ++next) {
      const bool importable = (i * k) / n != ((i + 1) * k) / n;
      r.paths.push_back(
          platform::path_from_utf8(std::string(importable ? "/v/y" : "/v/n") + std::to_string(next)).native());
    }
    const launch::Token token{1, 2, 3}, id{4, 5, 6};
    Result<std::vector<std::uint8_t>> wire = launch::encode_request(r, token, id);
    if (!wire) {
      std::fprintf(stderr, "encode: %s\n", wire.error().c_str());
      std::exit(1);
    }
    auto decoded = launch::decode_request(*wire, token);
    if (!std::holds_alternative<launch::LaunchRequest>(decoded)) {
      std::fprintf(stderr, "the request did not decode\n");
      std::exit(1);
    }
    if (!launch::push_launch_request(*shared, std::move(std::get<launch::LaunchRequest>(decoded)))) std::exit(1);
  };
  for (std::size_t q = 0; q < requests; ++q)
    hand_over(missing / requests + (q == 0 ? missing % requests : 0),
              imported / requests + (q == 0 ? imported % requests : 0));

  // The worker's side: the batch it answers, answered in order.
  std::optional<media::ImportBatch> batch;
  std::size_t answered = 0, batches_done = 0;
  const std::string message = "Не удалось открыть файл. No such file or directory (os error 2)";
  auto answer = [&] {
    if (!batch) {
      batch = worker.batches.try_recv();
      answered = 0;
      if (!batch) return;
    }
    for (std::size_t k = 0; k < kAnswersPerFrame && answered < batch->size(); ++k, ++answered) {
      const fs::path& p = (*batch)[answered];
      std::string name = platform::from_os(p.filename().native());
      if (name.rfind("y", 0) == 0) {
        media::MediaInfo m;
        m.path = p;
        m.file_name = std::move(name);
        m.container = "MP4";
        m.video_codec = "h264";
        m.duration_ms = 60'000;
        m.width = 1280;
        m.height = 720;
        m.size_bytes = 1 << 20;
        worker.events.send(media::ImportEvent{media::ImportEvent::Probed{std::move(m), p}});
      } else {
        worker.events.send(media::ImportEvent{media::ImportEvent::Failed{p, message}});
      }
    }
    if (answered == batch->size()) {
      worker.events.send(media::ImportEvent{media::ImportEvent::BatchDone{}});
      batch.reset();
      ++batches_done;
    }
  };

  double cpu_ms = 0;  // of the last frame
  auto frame_ms = [&] {
    app::Frame frame{parts.window, parts.repaint, {}};
    const double c0 = bench::thread_cpu_ms();
    const auto t0 = Clock::now();
    bench::headless_frame(a, frame);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    cpu_ms = bench::thread_cpu_ms() - c0;
    return ms;
  };

  RunFigures fig;
  std::vector<double> frames;
  const char* trace = std::getenv("VELKO_BENCH_TRACE");
  const double trace_ms = trace ? std::atof(trace) : 0;
  while (!(batches_done == requests && a.import_batches.empty() && !a.explorer_action) && fig.frames < 10'000'000) {
    answer();  // not timed: the worker's own work
    const double ms = frame_ms();
    frames.push_back(ms);
    fig.longest_ms = std::max(fig.longest_ms, ms);
    fig.total_ms += ms;
    if (cpu_ms > fig.longest_cpu_ms) fig.longest_at = fig.frames;
    // VELKO_BENCH_TRACE=ms: frames over that much processor time, with the
    // monotonic clock's span (for perf record -k CLOCK_MONOTONIC --time).
    if (trace_ms > 0 && cpu_ms > trace_ms) {
      const double end_s = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
      std::printf("  slow frame %d: processor %.1f ms, ended at %.6f s, %zu failures, %zu videos, %zu batches\n", fig.frames,
                  cpu_ms, end_s, a.import_failures.size(), a.library.size(), a.import_batches.size());
    }
    fig.longest_cpu_ms = std::max(fig.longest_cpu_ms, cpu_ms);
    fig.total_cpu_ms += cpu_ms;
    ++fig.frames;
  }
  fig.median_ms = median(frames);
  // Idle: everything listed, the window scrolled nowhere, nothing arriving.
  std::vector<double> idle, idle_cpu;
  for (int f = 0; f < kIdleFrames; ++f) {
    idle.push_back(frame_ms());
    idle_cpu.push_back(cpu_ms);
  }
  fig.idle_ms = median(idle);
  fig.idle_cpu_ms = median(idle_cpu);
  fig.failures = a.import_failures.size();
  fig.library = a.library.size();
  a.on_exit();
  return fig;
}

void report(std::size_t missing, std::size_t imported, int runs, std::size_t requests, double* total_out) {
  std::vector<double> longest, med, total, idle, frames, longest_cpu, total_cpu, idle_cpu;
  RunFigures last;
  for (int i = 0; i < runs; ++i) {
    last = run(missing, imported, requests);
    longest.push_back(last.longest_ms);
    med.push_back(last.median_ms);
    total.push_back(last.total_ms);
    idle.push_back(last.idle_ms);
    frames.push_back(last.frames);
    longest_cpu.push_back(last.longest_cpu_ms);
    total_cpu.push_back(last.total_cpu_ms);
    idle_cpu.push_back(last.idle_cpu_ms);
    std::printf("  run %d: %d frames, longest %.2f ms (processor %.2f, frame %d), median %.3f ms, total %.0f ms (processor %.0f), "
                "idle %.3f ms (processor %.3f)\n",
                i + 1, last.frames, last.longest_ms, last.longest_cpu_ms, last.longest_at, last.median_ms, last.total_ms,
                last.total_cpu_ms, last.idle_ms, last.idle_cpu_ms);
  }
  std::printf("Join of %zu missing and %zu importable files (%zu listed failures, %zu videos), medians of %d runs: "
              "%.0f frames, longest frame %.2f ms, median frame %.3f ms, total %.0f ms, idle frame after %.3f ms\n",
              missing, imported, last.failures, last.library, runs, median(frames), median(longest), median(med),
              median(total), median(idle));
  std::printf("  the window thread's processor time: longest frame %.2f ms, total %.0f ms, idle frame %.3f ms\n",
              median(longest_cpu), median(total_cpu), median(idle_cpu));
  *total_out = median(total_cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t missing = argc > 1 ? static_cast<std::size_t>(std::atoll(argv[1])) : 1'000'000;
  const std::size_t imported = argc > 2 ? static_cast<std::size_t>(std::atoll(argv[2])) : 100'000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::size_t requests = argc > 4 ? static_cast<std::size_t>(std::atoll(argv[4])) : 4;

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(1040, 700);
  ui::TextureMaker maker;
  maker.create = [](const unsigned char*, int, int) { return reinterpret_cast<ImTextureID>(std::intptr_t{1}); };
  maker.destroy = [](ImTextureID) {};
  ui::install_icon_loader(std::move(maker));
  ui::install_fonts();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

  double small = 0, large = 0;
  report(missing / 10, imported / 10, runs, requests, &small);
  report(missing, imported, runs, requests, &large);
  std::printf("processor time ratio, 10 times the files: %.2f\n", large / small);
  ImGui::DestroyContext();
  return 0;
}
