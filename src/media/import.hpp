#pragma once
// The import worker: turns batches of paths into media records off the main thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "common/repaint.hpp"
#include "common/result.hpp"
#include "media/probe.hpp"
#include "media/tools.hpp"

namespace velko::media {

struct ImportEvent {
  // The file at `requested` (the path as sent) was probed; info.path is its canonical path.
  struct Probed {
    MediaInfo info;
    std::filesystem::path requested;
  };
  struct Failed {
    std::filesystem::path requested;
    std::string message;
  };
  // Every path of one batch has been answered.
  struct BatchDone {};

  std::variant<Probed, Failed, BatchDone> value;
};

using ImportBatch = std::vector<std::filesystem::path>;

struct ImportedFile {
  std::filesystem::path canonical;
  std::uint64_t size_bytes = 0;
};

// The checks before a probe: canonical path, metadata, a non-empty regular file.
Result<ImportedFile> inspect_import_file(const std::filesystem::path& path);

// Answers each batch with one Probed or Failed per path, in order, then
// BatchDone, asking for a repaint after every event. Returns when the batch
// channel is closed or the event receiver is gone.
void run_import_worker(std::optional<Tools> tools, Receiver<ImportBatch> batches, Sender<ImportEvent> events,
                       Repaint repaint);
// The same; setting stop kills a running ffprobe at once, and the worker ends.
void run_import_worker_until(std::optional<Tools> tools, Receiver<ImportBatch> batches, Sender<ImportEvent> events,
                             Repaint repaint, std::shared_ptr<const std::atomic<bool>> stop);

// Owns the worker's thread and the App's ends of both channels. Dropping it
// closes the batch channel, kills a running ffprobe and waits for the worker,
// which then ends at once.
class ImportWorker {
 public:
  ImportWorker(std::optional<Tools> tools, Repaint repaint);
  ~ImportWorker();
  ImportWorker(const ImportWorker&) = delete;
  ImportWorker& operator=(const ImportWorker&) = delete;

  // False when the worker has ended.
  bool send(ImportBatch batch) { return batches_.send(std::move(batch)); }
  Receiver<ImportEvent>& events() { return events_; }

 private:
  Sender<ImportBatch> batches_;
  Receiver<ImportEvent> events_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

}  // namespace velko::media
