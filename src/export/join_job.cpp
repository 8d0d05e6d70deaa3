/*
 * Carries out the copy and exact video joins and the segment join; each writes into the job's
 * scratch file and ends in commit_and_save. A copy join remuxes each source into a numbered
 * Matroska part in a temporary folder, lists the parts in a manifest and concatenates them without
 * re-encoding. An exact join is a single filter-graph encode. A segment join trims the main item
 * and then each extra segment into numbered intermediate parts before concatenating them. Each run
 * gets a ProgressMapping built from the milliseconds already done and the total.
 */
#include "export/join_job.hpp"

#include <fmt/format.h>

#include "export/args.hpp"
#include "export/join_args.hpp"
#include "export/process.hpp"
#include "export/scratch.hpp"

namespace velko::exporting {

JobOutcome from_run(const RunOutcome& run) {
  // Anything but Cancelled becomes a failure with the run's message; callers pass only runs that
  // did not finish.
  return run.kind == RunOutcome::Kind::Cancelled ? JobOutcome::cancelled() : JobOutcome::failed(run.message);
}

namespace {

constexpr std::string_view kNoFramesInJoin = "В результат склейки не попал ни один кадр видео.";

JobOutcome run_copy_join(const ExportRequest& request, const media::Tools& tools, ScratchFile scratch,
                         const CancelSender& cancel_writer, const CancelReceiver& cancel_reader,
                         const StatusSink& sink) {
  const JoinPlan& plan = *request.join;
  // The temporary join folder is made next to the scratch file, in the same output folder.
  std::filesystem::path folder = scratch.path().parent_path();
  if (folder.empty()) return JobOutcome::failed("Не найдена папка экспорта.");

  auto made = blocking_step(JobStep::JoinFolder, [&] { return make_join_folder(folder); });
  if (!made) return JobOutcome::failed("Подготовка склейки прервана.");
  if (!*made) return JobOutcome::failed(fmt::format("Не удалось создать папку склейки. {}", made->error()));
  TempFolder join_dir = std::move(made->value());

  const double total = static_cast<double>(plan.total_ms);
  double done = 0.0;
  std::uint64_t n = 0;
  // n counts from 1, so the part names match the part_file_names(1, count) list the manifest is
  // built from.
  for (const JoinInput& input : plan.inputs) {
    ++n;
    if (cancel_requested(cancel_reader)) return JobOutcome::cancelled();
    auto part = join_dir.path() / part_file_name(n, "mkv");
    auto run = run_ffmpeg(build_remux_args(tools.ffmpeg, input, part), cancel_reader, sink,
                          "В источнике не осталось ни одного кадра видео.", input.duration_ms,
                          ProgressMapping::video_remux(done, input.duration_ms, total), RunOutput{part});
    if (run.kind == RunOutcome::Kind::Cancelled) return JobOutcome::cancelled();
    if (run.kind == RunOutcome::Kind::Failed)
      return JobOutcome::failed(fmt::format("Не удалось подготовить источник {}: {}", n, run.message));
    // done grows only after a run finishes, so the next mapping starts where this one ended; e.g.
    // sources of 10 s and 20 s start at 0 and 10000 of 30000.
    done += static_cast<double>(input.duration_ms);
  }

  auto names = part_file_names(1, plan.inputs.size(), "mkv");
  auto manifest = blocking_step(JobStep::JoinManifest, [&] { return write_ffconcat_manifest(join_dir.path(), names); });
  if (!manifest) return JobOutcome::failed("Подготовка списка склейки прервана.");
  if (!*manifest)
    return JobOutcome::failed(fmt::format("Не удалось записать список склейки. {}", manifest->error()));
  // A cancel that arrives while the manifest is written is caught before the long concat run.
  if (cancel_requested(cancel_reader)) return JobOutcome::cancelled();

  auto run = run_ffmpeg(build_concat_args(tools.ffmpeg, request.item, manifest->value(), scratch.path()),
                        cancel_reader, sink, kNoFramesInJoin, plan.total_ms, ProgressMapping::video_concat(),
                        RunOutput{scratch.path()});
  if (run.kind != RunOutcome::Kind::Finished) return from_run(run);
  // The parts folder is removed only after the concat succeeded, before the result is saved.
  join_dir.remove();
  return commit_and_save(std::move(scratch), cancel_writer);
}

JobOutcome run_exact_join(const ExportRequest& request, const media::Tools& tools, ScratchFile scratch,
                          const CancelSender& cancel_writer, const CancelReceiver& cancel_reader,
                          const StatusSink& sink) {
  const JoinPlan& plan = *request.join;
  auto cmd = build_exact_join_args(tools.ffmpeg, request.item, plan, scratch.path());
  // The builder refuses a Copy plan, and its message becomes the failure.
  if (!cmd) return JobOutcome::failed(cmd.error());
  auto run = run_ffmpeg(std::move(cmd.value()), cancel_reader, sink, kNoFramesInJoin, plan.total_ms,
                        ProgressMapping::direct(), RunOutput{scratch.path()});
  if (run.kind != RunOutcome::Kind::Finished) return from_run(run);
  return commit_and_save(std::move(scratch), cancel_writer);
}

}  // namespace

JobOutcome run_segments_join(const ExportRequest& request, const media::Tools& tools, ScratchFile scratch,
                             const CancelSender& cancel_writer, const CancelReceiver& cancel_reader,
                             const StatusSink& sink) {
  std::filesystem::path folder = scratch.path().parent_path();
  if (folder.empty()) return JobOutcome::failed("Не найдена папка экспорта.");

  auto made = blocking_step(JobStep::PartsFolder, [&] { return make_parts_folder(folder); });
  if (!made) return JobOutcome::failed("Подготовка частей прервана.");
  if (!*made) return JobOutcome::failed(fmt::format("Не удалось подготовить папку частей. {}", made->error()));
  TempFolder parts_dir = std::move(made->value());

  const double total = total_duration_ms(&request.item, request.items);
  double done = 0.0;
  // Same rule build_trim_args uses for intermediate parts: stream-copied MP4 stays MP4, and
  // everything else becomes Matroska, which can hold PCM audio.
  const std::string ext = request.item.codec == VideoCodec::Copy && !request.item.matroska ? "mp4" : "mkv";

  std::uint64_t n = 0;
  auto run_part = [&](const ExportItem& segment) -> std::optional<JobOutcome> {
    ++n;
    const std::uint64_t length = segment.end_ms - segment.start_ms;
    auto part = parts_dir.path() / part_file_name(n, ext);
    auto run = run_ffmpeg(build_trim_args(tools.ffmpeg, segment, part, true), cancel_reader, sink,
                          kNoFramesInRange, length, ProgressMapping::segment_part(done, length, total),
                          RunOutput{part});
    if (run.kind == RunOutcome::Kind::Cancelled) return JobOutcome::cancelled();
    if (run.kind == RunOutcome::Kind::Failed)
      return JobOutcome::failed(fmt::format("Отрезок {}. {}", n, run.message));
    done += static_cast<double>(length);
    return std::nullopt;
  };
  // The main item is always part 1, followed by each extra segment in order, so n ends as one plus
  // the number of extra segments.
  if (auto end = run_part(request.item)) return *end;
  for (const ExportItem& segment : request.items)
    if (auto end = run_part(segment)) return *end;

  // Written in place: a small file, and the parts folder is ours alone.
  auto fault = step_fault(JobStep::PartsManifest);
  // The manifest lists parts 1 to n with the same extension the parts were written with.
  auto manifest = fault ? Result<std::filesystem::path>(fail(fault->error)) : write_parts_manifest(parts_dir.path(), n, ext);
  if (!manifest) return JobOutcome::failed(fmt::format("Не удалось записать список частей. {}", manifest.error()));

  auto run = run_ffmpeg(build_concat_args(tools.ffmpeg, request.item, manifest.value(), scratch.path()),
                        cancel_reader, sink, kNoFramesInRange, saturating_ms(total), ProgressMapping::segment_concat(),
                        RunOutput{scratch.path()});
  if (run.kind != RunOutcome::Kind::Finished) return from_run(run);
  parts_dir.remove();
  return commit_and_save(std::move(scratch), cancel_writer);
}

JobOutcome run_videos_join(const ExportRequest& request, const media::Tools& tools, ScratchFile scratch,
                           const CancelSender& cancel_writer, const CancelReceiver& cancel_reader,
                           const StatusSink& sink) {
  // Copy plans remux and concatenate; every other codec goes through the single-run exact join.
  if (request.join->codec == VideoCodec::Copy)
    return run_copy_join(request, tools, std::move(scratch), cancel_writer, cancel_reader, sink);
  return run_exact_join(request, tools, std::move(scratch), cancel_writer, cancel_reader, sink);
}

}  // namespace velko::exporting
