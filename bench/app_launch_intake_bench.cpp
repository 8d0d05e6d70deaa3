// Times the frames of App::logic while a Join request of many short paths is
// taken in: from the frame that takes it from the pipe server's queue to the
// frame that sends its batch to the import worker. Each path comes twice
// (every repeat is dropped). Prints, over the runs, the median of each run's
// longest frame, the median number of frames and the median total, in wall
// time and in the window thread's processor time.
//   velko_app_launch_intake_bench [PATHS] [RUNS] [fresh]
// With "fresh" each run is the first intake of a process of its own, as a
// user's first Join is: memory the process has never touched costs a page
// fault per page, which later runs in one process reuse.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app_bench_support.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace {

using namespace velko;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Run {
  int frames = 0;
  int longest_at = 0;  // the frame, from 1
  double longest = 0, longest_cpu = 0, total = 0, total_cpu = 0;
  std::size_t sent = 0;
};

constexpr const char* kRunLine =
    "run %d: %d frames, longest %lf ms, longest processor %lf ms (frame %d), total %lf ms (processor %lf), %zu "
    "distinct paths sent";

void print_run(int number, const Run& r) {
  std::printf("run %d: %d frames, longest %.2f ms, longest processor %.2f ms (frame %d), total %.1f ms (processor "
              "%.1f), %zu distinct paths sent\n",
              number, r.frames, r.longest, r.longest_cpu, r.longest_at, r.total, r.total_cpu, r.sent);
}

// The run of a process started with the same paths and one run.
std::optional<Run> run_fresh(std::size_t paths) {
  const std::optional<fs::path> self = platform::current_exe();
  if (!self) return std::nullopt;
  platform::Command cmd;
  cmd.program = *self;
  cmd.arg(std::to_string(paths)).arg("1");
  cmd.out = platform::Stdio::Pipe;
  const auto done = platform::run_collect(cmd, Clock::now() + std::chrono::minutes(10));
  const auto* out = std::get_if<platform::Output>(&done);
  if (!out || !out->status.success()) return std::nullopt;
  Run r;
  int number = 0;
  const char* line = std::strstr(out->out.c_str(), "run 1:");
  if (!line || std::sscanf(line, kRunLine, &number, &r.frames, &r.longest, &r.longest_cpu, &r.longest_at, &r.total,
                           &r.total_cpu, &r.sent) != 8)
    return std::nullopt;
  return r;
}

// One intake in this process, with an App of its own.
std::optional<Run> run_here(std::size_t paths, const fs::path& settings, const media::Tools& tools) {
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
  if (!launch::push_launch_request(*shared, std::move(r))) return std::nullopt;

  Run run;
  int n = 0;
  while (!a.explorer_action && n < 100000) {
    const double c0 = bench::thread_cpu_ms();
    const auto t0 = Clock::now();
    a.logic(frame);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const double cpu = bench::thread_cpu_ms() - c0;
    run.longest = std::max(run.longest, ms);
    if (cpu > run.longest_cpu) run.longest_cpu = cpu, run.longest_at = n + 1;
    run.total += ms;
    run.total_cpu += cpu;
    ++n;
  }
  auto batch = ends.batches.try_recv();
  if (!a.explorer_action || !batch) return std::nullopt;
  run.frames = n;
  run.sent = batch->size();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t paths = argc > 1 ? static_cast<std::size_t>(std::atoll(argv[1])) : 1'000'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const bool fresh = argc > 3 && std::strcmp(argv[3], "fresh") == 0;

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().LogFilename = nullptr;
  const fs::path settings = fs::temp_directory_path() / "velko-intake-bench";
  const media::Tools tools{"ffmpeg", "ffprobe"};

  std::vector<double> longest_ms, frames, total_ms, longest_cpu_ms, total_cpu_ms;
  for (int run = 0; run < runs; ++run) {
    const std::optional<Run> r = fresh ? run_fresh(paths) : run_here(paths, settings, tools);
    if (!r) {
      std::fprintf(stderr, "the request was not taken in\n");
      return 1;
    }
    longest_ms.push_back(r->longest);
    frames.push_back(r->frames);
    total_ms.push_back(r->total);
    longest_cpu_ms.push_back(r->longest_cpu);
    total_cpu_ms.push_back(r->total_cpu);
    print_run(run + 1, *r);
  }
  std::printf("Join of %zu short paths taken in, %d runs%s: longest frame median %.2f ms, frames median %.0f, "
              "total median %.1f ms\n",
              paths, runs, fresh ? " (each the first of a fresh process)" : "", median(longest_ms), median(frames),
              median(total_ms));
  std::printf("  the window thread's processor time: longest frame median %.2f ms, total median %.1f ms\n",
              median(longest_cpu_ms), median(total_cpu_ms));
  return 0;
}
