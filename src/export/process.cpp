#include "export/process.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>
#include <vector>

#include "export/args.hpp"
#include "export/scratch.hpp"
#include "media/timecode.hpp"

namespace velko::exporting {

// The locks of a run, each taken only while none below it is held:
//   1. the cancel cell's listener lock, held by the cell's writer while the
//      cancel watch looks;
//   2. the cancel watch's own lock, held while its verdict is given;
//   3. the verdicts' lock (Verdicts): both watches' verdicts and the race's
//      end, so that exactly one of them decides how the run ended;
//   4. the child's own lock, which orders a kill against the reaping.
// The cancel cell's value lock and the stall watch's lock are leaves: nothing
// is taken while one is held. The stall watch gives its verdict with its lock
// released, and both watches are stopped with none of these held, so a watch
// that is deciding always finishes first.

namespace {

// ffmpeg started with its output streams as pipes, or the run's failure.
std::variant<platform::Child, RunOutcome> start_ffmpeg(const platform::Command& command) {
  platform::Command cmd = command;
  cmd.out = platform::Stdio::Pipe;
  cmd.err = platform::Stdio::Pipe;
  // This thread waits for ffmpeg to its end; should the program die, ffmpeg goes with it.
  cmd.end_with_starter = true;
  auto spawned = platform::Child::spawn(cmd);
  if (!spawned) return RunOutcome::failed(fmt::format("Не удалось запустить FFmpeg. {}", spawned.error()));
  // Killed and reaped by its destructor on every early way out.
  platform::Child child = std::move(*spawned);
  if (!child.out().is_open()) return RunOutcome::failed("FFmpeg не сообщил ход экспорта.");
  if (!child.err().is_open()) return RunOutcome::failed(stderr_read_error_text());
  return child;
}

// The run's result from how the race ended.
RunOutcome decide_result(const RaceEnd& end, const std::string& err_text, const ProgressState& state,
                         std::string_view no_frames_message) {
  switch (end.kind) {
    case RaceEnd::Kind::Cancelled:
      return RunOutcome::cancelled();
    case RaceEnd::Kind::Stalled:
      return RunOutcome::failed(stall_failure_text(end.stillness));
    case RaceEnd::Kind::Error:
      return RunOutcome::failed(fmt::format("Не удалось прочитать результат FFmpeg. {}", end.error));
    case RaceEnd::Kind::Exited:
      break;
  }
  if (!end.exit_status.success())
    return RunOutcome::failed(
        fmt::format("FFmpeg завершил экспорт с ошибкой. {}", media::tool_failure_text(err_text)));
  if (state.max_frame == 0) return RunOutcome::failed(std::string(no_frames_message));
  return RunOutcome::finished();
}

// One ffmpeg run; a stall gives its stillness, with ffmpeg killed and reaped.
struct RunEnd {
  RunOutcome outcome;
  std::optional<Stillness> stalled;
};

RunEnd run_once(const platform::Command& command, const CancelReceiver& cancel, std::string_view no_frames_message,
                const RunReport& report, const RunOutput& output, const StallRule& rule) {
  if (cancel.borrow() == CancelState::CancelRequested) return {RunOutcome::cancelled(), {}};

  // The stall time counts from before the start, and the output is marked
  // then: ffmpeg may be silent from its first moment, or write at once.
  const auto started = rule.clock->now();
  const OutputMark before = mark_of(output);
  auto start = start_ffmpeg(command);
  if (auto* failed = std::get_if<RunOutcome>(&start)) return {std::move(*failed), {}};
  platform::Child& child = std::get<platform::Child>(start);
  StderrDrain drain(child);

  Verdicts verdicts(child, cancel);
  CancelWatch cancel_watch(cancel, [&verdicts] { verdicts.cancel(); });
  StallWatch stall(
      rule, started, output, before, [&child] { return child.cpu_time(); },
      [&verdicts](Stillness s) { verdicts.stall(s); });

  ProgressState state;
  const RaceEnd end = watch_ffmpeg_progress(child, verdicts, stall, state, report);
  // The race is decided; a cancel or a stall from now on changes nothing.
  cancel_watch.stop();
  stall.stop();

  // A kill of an ended child only reaches what it left running; wait reaps it either way.
  if (end.kind != RaceEnd::Kind::Exited) {
    child.kill();
    child.wait();
  }
  child.out().close();
  const std::string err_text = drain.take();
  RunOutcome outcome = decide_result(end, err_text, state, no_frames_message);
  if (end.kind == RaceEnd::Kind::Stalled) return {std::move(outcome), end.stillness};
  return {std::move(outcome), {}};
}

// Waits out the pause before a retry; true when a cancel came meanwhile.
bool cancelled_in_pause(const CancelReceiver& cancel, const StallRule& rule) {
  auto is_cancel = [](CancelState s) { return s == CancelState::CancelRequested; };
  CancelReceiver cell = cancel;
  const auto until = rule.clock->now() + rule.retry_pause;
  for (;;) {
    if (is_cancel(cell.borrow()) || cell.is_closed()) return true;
    const auto now = rule.clock->now();
    if (now >= until) return false;
    cell.wait_for_until(is_cancel, std::chrono::steady_clock::now() + rule.clock->nap(until));
  }
}

}  // namespace

RunOutcome run_ffmpeg(platform::Command command, const CancelReceiver& cancel, const StatusSink& sink,
                      std::string_view no_frames_message, std::uint64_t total_ms, const ProgressMapping& mapping,
                      const RunOutput& output) {
  // Each run takes the rule as it stands when it starts.
  RunEnd first = run_once(command, cancel, no_frames_message, RunReport{sink, total_ms, mapping, {}}, output,
                          current_stall_rule());
  if (!first.stalled) return std::move(first.outcome);

  // Nothing of the stalled run is kept; the retry starts from nothing. The
  // log hears of each stall as it happens, before the job's end, and before
  // what of its output could not be removed: the cause first.
  bool cleared;
  std::vector<std::string> unremoved;
  {
    LeftoverLog held;
    cleared = clear_output(output);
    unremoved = held.take();
  }
  LeftoverLog::add(stall_warning_text(*first.stalled, false, cleared));
  for (auto& line : unremoved) LeftoverLog::add(std::move(line));
  if (!cleared) return RunOutcome::failed(stall_uncleared_text(*first.stalled));
  JobStatus::Running retrying = mapping.apply(ProgressUpdate{});
  retrying.note = std::string(kStallRetryNote);
  retrying.warning = LeftoverLog::so_far();
  publish_status(sink, std::move(retrying));
  if (cancelled_in_pause(cancel, current_stall_rule())) return RunOutcome::cancelled();

  // The deadlock FFmpeg's scheduler meets (an input that ends while its
  // decoder's threads still hold frames, as a segment near the end of its
  // source does) needs threaded decoding: the retry decodes on one thread,
  // which gives the same frames, only slower.
  RunEnd second = run_once(with_single_threaded_decoding(std::move(command)), cancel, no_frames_message,
                           RunReport{sink, total_ms, mapping, kStallRetryNote}, output, current_stall_rule());
  if (second.stalled) LeftoverLog::add(stall_warning_text(*second.stalled, true, false));
  return std::move(second.outcome);
}

}  // namespace velko::exporting
