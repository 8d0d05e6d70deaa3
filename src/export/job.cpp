/*
 * Drives one export job. A split runs ffmpeg into a temporary folder and then saves the parts.
 * Every other request first reserves a scratch file, then trims, joins videos or joins segments
 * into it, and finishes through commit_and_save. Each file-system step goes through blocking_step,
 * so a step that threw or was interrupted by an injected fault and a step that returned an error
 * get separate messages. Cancellation is checked between steps, and once the cell moves to Saving
 * a cancel no longer wins.
 */
#include "export/job.hpp"

#include <fmt/format.h>

#include "export/args.hpp"
#include "export/join_job.hpp"
#include "export/process.hpp"
#include "export/scratch.hpp"

namespace velko::exporting {

namespace {

// The flag lets step_fault skip the lock while no fault is set, which is the normal case.
std::atomic<bool> any_fault{false};
std::mutex fault_lock;
std::optional<StepFault> current_fault;  // under fault_lock

}  // namespace

void set_step_fault(std::optional<StepFault> fault) {
  std::lock_guard lk(fault_lock);
  current_fault = std::move(fault);
  // Derived from the stored value, so clearing the fault also clears the flag.
  any_fault = current_fault.has_value();
}

std::optional<StepFault> step_fault(JobStep step) {
  if (!any_fault.load(std::memory_order_relaxed)) return std::nullopt;
  std::lock_guard lk(fault_lock);
  // Only the step that the fault names is affected; all other steps run normally.
  if (current_fault && current_fault->step == step) return current_fault;
  return std::nullopt;
}

namespace {

std::uint64_t item_length(const ExportItem& item) { return item.end_ms - item.start_ms; }

JobOutcome run_split(const ExportRequest& request, const media::Tools& tools, const CancelSender& cancel_writer,
                     const CancelReceiver& cancel_reader, const StatusSink& sink) {
  const ExportItem& item = request.item;
  // Checked before the folder is created, so an early cancel leaves nothing behind.
  if (cancel_requested(cancel_reader)) return JobOutcome::cancelled();

  auto made = blocking_step(JobStep::SplitFolder, [&] { return create_split_temp_dir(item.output_dir); });
  if (!made) return JobOutcome::failed("Подготовка разделения прервана.");
  if (!*made) return JobOutcome::failed(fmt::format("Не удалось создать папку разделения. {}", made->error()));
  SplitTempDir dir = std::move(made->value());
  if (cancel_requested(cancel_reader)) return JobOutcome::cancelled();

  // The split writes its numbered parts into the temporary folder, which is also the command's
  // working folder.
  auto cmd = build_split_args(tools.ffmpeg, item, request.split->part_ms, dir.folder.path());
  auto run = run_ffmpeg(std::move(cmd), cancel_reader, sink, "В результат разделения не попал ни один кадр видео.",
                        item_length(item), ProgressMapping::direct(), RunOutput{dir.folder.path(), true});
  if (run.kind != RunOutcome::Kind::Finished) return from_run(run);

  std::string ext = item.matroska ? "mkv" : "mp4";
  auto parts = blocking_step(JobStep::CollectParts, [&] { return collect_split_parts(dir.folder.path(), ext); });
  if (!parts) return JobOutcome::failed("Проверка частей разделения прервана.");
  if (!*parts) return JobOutcome::failed(parts->error());

  // After this point a cancel request no longer applies; false means a cancel was already
  // recorded, so the job ends cancelled.
  if (!request_cancel(cancel_writer, CancelState::Saving)) return JobOutcome::cancelled();

  auto saved = blocking_step(JobStep::SaveParts, [&] {
    return save_split_parts(std::move(dir.folder), dir.output_dir, item.source, ext, request.split->name_template,
                            std::move(parts->value()));
  });
  if (!saved) return JobOutcome::failed("Сохранение частей разделения прервано.");
  if (!*saved) return JobOutcome::failed(saved->error());
  return JobOutcome::done(std::move(saved->value()));
}

JobOutcome run_trim(const ExportRequest& request, const media::Tools& tools, ScratchFile scratch,
                    const CancelSender& cancel_writer, const CancelReceiver& cancel_reader, const StatusSink& sink) {
  auto cmd = build_trim_args(tools.ffmpeg, request.item, scratch.path(), false);
  auto run = run_ffmpeg(std::move(cmd), cancel_reader, sink, kNoFramesInRange, item_length(request.item),
                        ProgressMapping::direct(), RunOutput{scratch.path()});
  if (run.kind != RunOutcome::Kind::Finished) return from_run(run);
  return commit_and_save(std::move(scratch), cancel_writer);
}

}  // namespace

JobOutcome commit_and_save(ScratchFile scratch, const CancelSender& cancel_writer) {
  // A cancel recorded before the move to Saving wins; after the move, the save goes ahead.
  if (!request_cancel(cancel_writer, CancelState::Saving)) return JobOutcome::cancelled();
  auto saved = blocking_step(JobStep::SaveResult, [&] { return save_result_file(std::move(scratch)); });
  if (!saved) return JobOutcome::failed("Сохранение результата прервано.");
  if (!*saved) return JobOutcome::failed(fmt::format("Не удалось сохранить результат. {}", saved->error()));
  return JobOutcome::done(std::move(saved->value()));
}

JobOutcome run_export_job(ExportRequest request, media::Tools tools, const CancelSender& cancel_writer,
                          const CancelReceiver& cancel_reader, const StatusSink& sink) {
  // Splits need no scratch file and take their own path.
  if (request.split) return run_split(request, tools, cancel_writer, cancel_reader, sink);

  const ExportItem& item = request.item;
  std::string ext = item.matroska ? "mkv" : "mp4";
  // The scratch file is reserved in the output folder before any ffmpeg run, and each later
  // procedure writes into it.
  auto made = blocking_step(JobStep::ScratchFile, [&] { return make_scratch_name(item.output_dir, item.source, ext, request.name); });
  if (!made) return JobOutcome::failed("Подготовка файла прервана.");
  if (!*made) return JobOutcome::failed(fmt::format("Не удалось создать файл для экспорта. {}", made->error()));
  ScratchFile scratch = std::move(made->value());
  if (cancel_requested(cancel_reader)) return JobOutcome::cancelled();

  // A join plan takes precedence over extra segments; with neither, the single item is trimmed.
  if (request.join)
    return run_videos_join(request, tools, std::move(scratch), cancel_writer, cancel_reader, sink);
  if (!request.items.empty())
    return run_segments_join(request, tools, std::move(scratch), cancel_writer, cancel_reader, sink);
  return run_trim(request, tools, std::move(scratch), cancel_writer, cancel_reader, sink);
}

}  // namespace velko::exporting
