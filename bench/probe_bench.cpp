// Probes the given files through the import worker as one batch and prints how
// many were probed; the timing is done from outside.
//   velko_probe_bench FFMPEG_DIR FILE...
#include <cstdio>
#include <filesystem>
#include <variant>

#include "media/import.hpp"
#include "platform/os.hpp"

int main(int argc, char** argv) {
  using namespace velko;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FFMPEG_DIR FILE...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = platform::path_from_utf8(argv[1]);
  media::ImportWorker worker(media::Tools{dir / "ffmpeg", dir / "ffprobe"}, Repaint());
  media::ImportBatch batch;
  for (int i = 2; i < argc; ++i) batch.push_back(platform::path_from_utf8(argv[i]));
  if (!worker.send(std::move(batch))) return 1;
  int probed = 0, failed = 0;
  while (auto ev = worker.events().recv()) {
    if (std::holds_alternative<media::ImportEvent::BatchDone>(ev->value)) break;
    if (auto* f = std::get_if<media::ImportEvent::Failed>(&ev->value)) {
      ++failed;
      std::fprintf(stderr, "%s: %s\n", platform::path_to_utf8(f->requested).c_str(), f->message.c_str());
    } else {
      ++probed;
    }
  }
  std::printf("probed %d, failed %d\n", probed, failed);
  return failed == 0 ? 0 : 1;
}
