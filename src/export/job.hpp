#pragma once
// One export job from request to saved result: the scratch file or temporary
// folder ffmpeg writes into, the ffmpeg runs, the commit that closes the door
// on late cancel requests, and the move to a free final name.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "export/names.hpp"
#include "export/records.hpp"
#include "export/status.hpp"
#include "media/tools.hpp"

namespace velko::exporting {

// How a job ended: the final states of its status. Done of a split names its first saved part.
struct JobOutcome : StateOf<JobOutcome> {
  using Done = JobStatus::Done;
  using Failed = JobStatus::Failed;
  using Cancelled = JobStatus::Cancelled;
  std::variant<Done, Failed, Cancelled> value;

  static JobOutcome done(std::filesystem::path p) { return {{}, Done{std::move(p)}}; }
  static JobOutcome failed(std::string m) { return {{}, Failed{std::move(m)}}; }
  static JobOutcome cancelled() { return {{}, Cancelled{}}; }

  bool operator==(const JobOutcome&) const = default;
};

inline constexpr std::string_view kNoFramesInRange = "В выбранный отрезок не попал ни один кадр видео.";

// Runs the whole job on the calling thread. The cancel cell is passed as its
// writer (for the commit) and its reader; progress reaches the sink only
// through the ffmpeg runs. Nothing the job created survives a failure or a
// cancellation.
JobOutcome run_export_job(ExportRequest request, media::Tools tools, const CancelSender& cancel_writer,
                          const CancelReceiver& cancel_reader, const StatusSink& sink);

// ---- pieces the join procedures share ----

inline bool cancel_requested(const CancelReceiver& cancel) {
  return cancel.borrow() == CancelState::CancelRequested;
}

// The file-system steps of a job, each with its own messages.
enum class JobStep : std::uint8_t {
  ScratchFile,
  SaveResult,
  SplitFolder,
  CollectParts,
  SaveParts,
  PartsFolder,
  PartsManifest,
  JoinFolder,
  JoinManifest,
};

// A test seam: while set, the step of every job fails with `error` (an OS
// error text), or does not complete, instead of running.
struct StepFault {
  JobStep step = JobStep::ScratchFile;
  bool interrupted = false;
  std::string error;
};
void set_step_fault(std::optional<StepFault> fault);
std::optional<StepFault> step_fault(JobStep step);

// A file-system step: its value, or nothing when it did not complete (it threw).
template <class F>
auto blocking_step(JobStep step, F&& f) -> std::optional<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if (auto fault = step_fault(step)) {
    if (fault->interrupted) return std::nullopt;
    return std::optional<R>(R(fail(fault->error)));
  }
  try {
    return std::optional<R>(std::forward<F>(f)());
  } catch (...) {
    return std::nullopt;
  }
}

// The end of every procedure but the split: move the cell to Saving (a cancel
// that came first wins), then save the scratch file under a free name.
JobOutcome commit_and_save(ScratchFile scratch, const CancelSender& cancel_writer);

}  // namespace velko::exporting
