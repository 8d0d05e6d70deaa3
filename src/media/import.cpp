/*
 * Turns batches of paths into import events on a worker thread, and packs each batch's path text
 * into a few large blocks. For each path, answer runs the file checks in inspect_import_file and
 * then probe_media, and any failure or exception becomes a Failed event that carries the path as
 * sent. run_import_worker_until drains the batch channel, sends one event per path and then
 * BatchDone, and asks for a repaint after each send. ImportWorker builds both channels and the
 * thread that runs this loop; its destructor raises the shared stop flag, drops its channel ends
 * and joins the thread.
 */
#include "media/import.hpp"

#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <utility>

#include "platform/windows_path.hpp"
#include "platform/paths.hpp"

namespace velko::media {

namespace {

constexpr const char* kNoTools = "Проверьте наличие FFmpeg и FFprobe.";
constexpr const char* kInterrupted = "Импорт файла прерван.";

// stop may be null, as run_import_worker passes it, and is handed to probe_media unchanged.
ImportEvent answer(const std::optional<Tools>& tools, const std::filesystem::path& requested,
                   const std::atomic<bool>* stop) {
  if (!tools) return {ImportEvent::Failed{requested, kNoTools}};

  // The optional lets the try block build the result while the checks after it can still read it.
  std::optional<Result<ImportedFile>> file;
  try {
    file.emplace(inspect_import_file(requested));
  } catch (...) {
    return {ImportEvent::Failed{requested, kInterrupted}};
  }
  if (!*file) return {ImportEvent::Failed{requested, (*file).error()}};

  try {
    // The probe works on the canonical path and the size the inspection found, not on the path as
    // requested.
    auto info = probe_media(*tools, (*file)->canonical, (*file)->size_bytes, stop);
    if (!info) return {ImportEvent::Failed{requested, info.error()}};
    return {ImportEvent::Probed{std::move(*info), requested}};
  } catch (...) {
    // Every path gets its answer, whatever went wrong on the way.
    return {ImportEvent::Failed{requested, kInterrupted}};
  }
}

// A repaint that fails must not cost the remaining paths their answers.
void request_repaint(const Repaint& repaint) {
  try {
    repaint.request();
  } catch (...) {
  }
}

}  // namespace

// A directory or an empty file gets past the first two checks and is turned away here.
Result<ImportedFile> inspect_import_file(const std::filesystem::path& path) {
  auto canonical = platform::check_path_for_import(path);
  if (!canonical) return fail(fmt::format("Не удалось открыть файл. {}", canonical.error()));
  auto meta = platform::file_metadata(*canonical);
  if (!meta) return fail(fmt::format("Не удалось прочитать размер файла. {}", meta.error()));
  if (meta->kind != platform::FileKind::Regular || meta->size == 0) return fail("Выберите непустой видеофайл.");
  return ImportedFile{std::move(*canonical), meta->size};
}

ImportBatch::ImportBatch(std::initializer_list<std::filesystem::path> paths) {
  for (const auto& p : paths) push_back(p);
}

ImportBatch::ImportBatch(const std::vector<std::filesystem::path>& paths) {
  for (const auto& p : paths) push_back(p);
}

// A new block is opened when the path would not fit in the current block's spare capacity, so
// appending never reallocates a block. For example, a block holding 32760 characters plus a path
// of 20 gives 32780, which exceeds 32768, so the path goes at offset 0 of the next block. A path
// longer than kBlock gets a block sized to fit it.
void ImportBatch::push_back(const std::filesystem::path& path) {
  constexpr std::size_t kBlock = 32768;  // characters
  const Text& t = path.native();
  if (blocks_.empty() || blocks_.back().size() + t.size() > blocks_.back().capacity()) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(kBlock, t.size()));
  }
  Text& b = blocks_.back();
  places_.push_back(Place{blocks_.size() - 1, b.size(), t.size()});
  b += t;
}

std::basic_string_view<ImportBatch::Text::value_type> ImportBatch::text(std::size_t i) const {
  const Place& p = places_[i];
  return std::basic_string_view<Text::value_type>(blocks_[p.block]).substr(p.begin, p.length);
}

std::filesystem::path ImportBatch::operator[](std::size_t i) const { return std::filesystem::path(Text(text(i))); }

// Only the path texts are compared, so two batches with the same paths but a different block
// layout are equal.
bool ImportBatch::operator==(const ImportBatch& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i)
    if (text(i) != other.text(i)) return false;
  return true;
}

void run_import_worker(std::optional<Tools> tools, Receiver<ImportBatch> batches, Sender<ImportEvent> events,
                       Repaint repaint) {
  run_import_worker_until(std::move(tools), std::move(batches), std::move(events), std::move(repaint), nullptr);
}

void run_import_worker_until(std::optional<Tools> tools, Receiver<ImportBatch> batches, Sender<ImportEvent> events,
                             Repaint repaint, std::shared_ptr<const std::atomic<bool>> stop) {
  // recv yields nothing once the batch channel is closed, which ends the worker.
  while (auto batch = batches.recv()) {
    for (const std::filesystem::path path : *batch) {
      // Checking stop both before and after the answer means no event is sent once stop is set,
      // even for a probe that was already running.
      if (stop && stop->load()) return;
      ImportEvent ev;
      try {
        ev = answer(tools, path, stop.get());
      } catch (...) {
        ev = {ImportEvent::Failed{path, kInterrupted}};
      }
      if (stop && stop->load()) return;
      // A failed send means the event receiver is gone, so there is no one left to answer.
      if (!events.send(std::move(ev))) return;
      request_repaint(repaint);
    }
    // BatchDone follows the last path of every batch, and an empty batch gets it as well.
    if (!events.send(ImportEvent{ImportEvent::BatchDone{}})) return;
    request_repaint(repaint);
  }
}

ImportWorker::ImportWorker(std::optional<Tools> tools, Repaint repaint) {
  auto [batch_tx, batch_rx] = make_channel<ImportBatch>();
  auto [event_tx, event_rx] = make_channel<ImportEvent>();
  batches_ = std::move(batch_tx);
  events_ = std::move(event_rx);
  thread_ = std::thread([tools = std::move(tools), rx = std::move(batch_rx), tx = std::move(event_tx),
                         repaint = std::move(repaint), stop = std::shared_ptr<const std::atomic<bool>>(stop_)]() mutable {
    try {
      run_import_worker_until(std::move(tools), std::move(rx), std::move(tx), std::move(repaint), std::move(stop));
    } catch (...) {
      // Running out of memory ends the worker quietly instead of the program.
    }
  });
}

ImportWorker::~ImportWorker() {
  // The order matters. Setting stop cuts short a running probe. Dropping the batch sender closes
  // the channel so recv returns, and dropping the receiver makes later sends fail. Only then is
  // the thread joined. An ImportWorker built from existing channel ends has no joinable thread.
  stop_->store(true);
  batches_.reset();
  events_.reset();
  if (thread_.joinable()) thread_.join();
}

}  // namespace velko::media
