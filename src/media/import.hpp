#pragma once
// The import worker: turns batches of paths into media records off the main thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "common/chunked_vector.hpp"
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

// The paths of one batch, their text back to back in large blocks: a batch of a
// million paths is a few hundred blocks, not a million small ones, so whichever thread
// drops it at once leaves no mass of freed blocks for the window thread's
// allocator to sort through in its next frames.
class ImportBatch {
 public:
  using value_type = std::filesystem::path;
  class const_iterator {
   public:
    using value_type = std::filesystem::path;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const ImportBatch* batch, std::size_t i) : batch_(batch), i_(i) {}
    std::filesystem::path operator*() const { return (*batch_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    const ImportBatch* batch_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;

  ImportBatch() = default;
  ImportBatch(std::initializer_list<std::filesystem::path> paths);
  ImportBatch(const std::vector<std::filesystem::path>& paths);  // NOLINT: a list of paths is a batch

  void push_back(const std::filesystem::path& path);
  std::size_t size() const { return places_.size(); }
  bool empty() const { return places_.empty(); }
  // A path made from the buffer: each is built when asked for.
  std::filesystem::path operator[](std::size_t i) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  bool operator==(const ImportBatch& other) const;

 private:
  using Text = std::filesystem::path::string_type;
  struct Place {
    std::size_t block = 0, begin = 0, length = 0;
  };
  std::basic_string_view<Text::value_type> text(std::size_t i) const;
  // Blocks of a fixed size that are filled and never grown: a long batch is
  // never copied to a bigger buffer within one frame.
  std::vector<Text> blocks_;
  ChunkedVector<Place> places_;  // nor is the list of places
};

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
  // The App's ends of a worker that someone else plays: no thread of its own.
  ImportWorker(Sender<ImportBatch> batches, Receiver<ImportEvent> events)
      : batches_(std::move(batches)), events_(std::move(events)) {}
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
