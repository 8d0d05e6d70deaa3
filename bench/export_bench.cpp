// One trim through the export queue, or the argument list of the same ffmpeg
// command for running it bare; scripts/bench-export.sh times both.
//
//   velko_export_bench args  FFMPEG SOURCE OUTPUT copy|h264 WIDTH HEIGHT START_MS END_MS
//       prints the command's arguments, one per line, writing to OUTPUT
//   velko_export_bench queue FFMPEG SOURCE OUTDIR copy|h264 WIDTH HEIGHT START_MS END_MS
//       runs the trim as a queued job, then deletes the result
//   velko_export_bench compare FFMPEG SOURCE OUTDIR copy|h264 WIDTH HEIGHT START_MS END_MS [RUNS]
//       inside one process, the queued job and the bare command in turn;
//       prints the medians in ms and their ratio
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <string>
#include <string_view>

#include "export/args.hpp"
#include "export/queue.hpp"
#include "platform/os.hpp"

using namespace velko;
using namespace velko::exporting;

namespace {

bool queued_trim(const std::filesystem::path& ffmpeg, const ExportItem& item) {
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
  std::error_code ec;
  std::filesystem::remove(status->get<JobStatus::Done>()->path, ec);
  return true;
}

bool bare_trim(const std::filesystem::path& ffmpeg, const ExportItem& item) {
  auto cmd = build_trim_args(ffmpeg, item, item.output_dir / "bare.mp4", false);
  auto child = platform::Child::spawn(cmd);
  return child && child->wait().success();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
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
  if (mode == "queue") return queued_trim(ffmpeg, item) ? 0 : 1;
  if (mode != "compare") return 2;

  const int runs = with_runs ? std::max(1, std::atoi(argv[10])) : 7;
  using clock = std::chrono::steady_clock;
  auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // One warm-up each, then the two in turn.
  if (!queued_trim(ffmpeg, item) || !bare_trim(ffmpeg, item)) return 1;
  std::vector<double> queued, bare;
  for (int i = 0; i < runs; ++i) {
    auto t0 = clock::now();
    if (!queued_trim(ffmpeg, item)) return 1;
    auto t1 = clock::now();
    if (!bare_trim(ffmpeg, item)) return 1;
    auto t2 = clock::now();
    queued.push_back(ms(t1 - t0));
    bare.push_back(ms(t2 - t1));
  }
  double q = median(queued), b = median(bare);
  std::printf("%.1f %.1f %.3f\n", q, b, q / b);
  return 0;
}
