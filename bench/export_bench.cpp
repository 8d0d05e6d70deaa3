// One trim through the export queue, or the argument list of the same ffmpeg
// command for running it bare; scripts/bench-export.sh times both.
//
//   velko_export_bench args  FFMPEG SOURCE OUTPUT copy|h264 WIDTH HEIGHT START_MS END_MS
//       prints the command's arguments, one per line, writing to OUTPUT
//   velko_export_bench queue FFMPEG SOURCE OUTDIR copy|h264 WIDTH HEIGHT START_MS END_MS
//       runs the trim as a queued job, then deletes the result
//   velko_export_bench compare FFMPEG SOURCE OUTDIR copy|h264 WIDTH HEIGHT START_MS END_MS [RUNS]
//       inside one process, the queued job and the bare command in turn;
//       prints the medians in ms, their ratio, the median of the paired
//       differences (the queue's fixed overhead) and the CPU time this process
//       spent per queued job beyond a bare run (Linux; -1 elsewhere)
//   velko_export_bench held JOBS
//       queues JOBS jobs whose stand-in runner holds its permit until released;
//       prints the threads and the resident memory (KiB) the queue added over idle
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "export/args.hpp"
#include "export/queue.hpp"
#include "platform/os.hpp"

using namespace velko;
using namespace velko::exporting;

namespace {

// The result is left for the caller to delete outside the timed part.
bool queued_trim(const std::filesystem::path& ffmpeg, const ExportItem& item, std::filesystem::path* result) {
  ExportQueue queue = new_export_queue(Repaint());
  auto id = enqueue_export_job(queue, media::Tools{ffmpeg, {}}, "bench",
                               ExportRequest{item, {}, {}, {}, NameSpec::cut()});
  auto status = queue.find(id)->handles->status.wait_for([](const JobStatus& s) { return s.is_final(); });
  shutdown_export_queue(queue);
  if (!status || !status->is<JobStatus::Done>()) {
    std::fprintf(stderr, "export failed: %s\n",
                 status && status->is<JobStatus::Failed>() ? status->get<JobStatus::Failed>()->message.c_str() : "?");
    return false;
  }
  *result = status->get<JobStatus::Done>()->path;
  return true;
}

// Into a new file each time, as the queue does.
bool bare_trim(const std::filesystem::path& ffmpeg, const ExportItem& item, std::filesystem::path* result) {
  *result = item.output_dir / "bare.mp4";
  auto cmd = build_trim_args(ffmpeg, item, *result, false);
  auto child = platform::Child::spawn(cmd);
  return child && child->wait().success();
}

void remove_result(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

// "Threads:" and "VmRSS:" (KiB) of this process; Linux only.
std::pair<long, long> threads_and_rss() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long threads = -1, rss = -1;
  while (in >> key) {
    if (key == "Threads:") in >> threads;
    else if (key == "VmRSS:") in >> rss;
    std::getline(in, key);
  }
  return {threads, rss};
}

int held_jobs(int count) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  auto idle = threads_and_rss();
  {
    ExportQueue queue = new_export_queue(Repaint());
    queue.runner = [gate](ExportRequest, media::Tools, const CancelSender&, const CancelReceiver&,
                          const StatusSink&) {
      std::unique_lock lk(gate->m);
      gate->cv.wait(lk, [&] { return gate->open; });
      return JobOutcome::done("/dev/null");
    };
    ExportItem item;
    item.end_ms = 1000;
    for (int i = 0; i < count; ++i)
      enqueue_export_job(queue, media::Tools{"ffmpeg", {}}, "held", ExportRequest{item, {}, {}, {}, NameSpec::cut()});
    // Let the two jobs that got permits reach their runner.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto busy = threads_and_rss();
    std::printf("%d queued jobs: threads +%ld, memory +%ld KiB (idle: %ld threads, %ld KiB)\n", count,
                busy.first - idle.first, busy.second - idle.second, idle.first, idle.second);
    {
      std::lock_guard lk(gate->m);
      gate->open = true;
    }
    gate->cv.notify_all();
    shutdown_export_queue(queue);
  }
  return 0;
}

// CPU time of this process's own threads (children not counted), in ms.
double own_cpu_ms() {
#ifdef _WIN32
  return -1.0;
#else
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
#endif
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "held") return held_jobs(std::max(1, std::atoi(argv[2])));
  const bool with_runs = argc == 11 && std::string_view(argv[1]) == "compare";
  if (argc != 10 && !with_runs) {
    std::fprintf(stderr, "usage: %s args|queue FFMPEG SOURCE OUT copy|h264 WIDTH HEIGHT START_MS END_MS\n", argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  const auto ffmpeg = platform::path_from_utf8(argv[2]);
  ExportItem item;
  item.frame_rate = 25.0;
  item.source = platform::path_from_utf8(argv[3]);
  item.output_dir = platform::path_from_utf8(argv[4]);
  item.codec = std::string_view(argv[5]) == "h264" ? VideoCodec::H264 : VideoCodec::Copy;
  item.width = static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 10));
  item.height = static_cast<std::uint32_t>(std::strtoul(argv[7], nullptr, 10));
  item.start_ms = std::strtoull(argv[8], nullptr, 10);
  item.end_ms = std::strtoull(argv[9], nullptr, 10);
  item.quality = Quality::Balanced;

  if (mode == "args") {
    auto cmd = build_trim_args(ffmpeg, item, item.output_dir, false);
    for (const auto& a : args_utf8(cmd)) std::printf("%s\n", a.c_str());
    return 0;
  }
  std::filesystem::path result;
  if (mode == "queue") {
    if (!queued_trim(ffmpeg, item, &result)) return 1;
    remove_result(result);
    return 0;
  }
  if (mode != "compare") return 2;

  const int runs = with_runs ? std::max(1, std::atoi(argv[10])) : 7;
  using clock = std::chrono::steady_clock;
  auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // One warm-up each, then the two in turn.
  if (!queued_trim(ffmpeg, item, &result)) return 1;
  remove_result(result);
  if (!bare_trim(ffmpeg, item, &result)) return 1;
  remove_result(result);
  std::vector<double> queued, bare, extra;
  double queue_cpu = 0, bare_cpu = 0;
  for (int i = 0; i < runs; ++i) {
    double c0 = own_cpu_ms();
    auto t0 = clock::now();
    if (!queued_trim(ffmpeg, item, &result)) return 1;
    auto t1 = clock::now();
    double c1 = own_cpu_ms();
    remove_result(result);
    double c2 = own_cpu_ms();
    auto t2 = clock::now();
    if (!bare_trim(ffmpeg, item, &result)) return 1;
    auto t3 = clock::now();
    double c3 = own_cpu_ms();
    queue_cpu += c1 - c0;
    bare_cpu += c3 - c2;
    remove_result(result);
    queued.push_back(ms(t1 - t0));
    bare.push_back(ms(t3 - t2));
    extra.push_back(queued.back() - bare.back());
  }
  double q = median(queued), b = median(bare);
  const double cpu = own_cpu_ms() < 0 ? -1.0 : (queue_cpu - bare_cpu) / runs;
  std::printf("%.1f %.1f %.3f %.1f %.2f\n", q, b, q / b, median(extra), cpu);
  return 0;
}
