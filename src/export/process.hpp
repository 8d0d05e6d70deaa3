#pragma once
// One ffmpeg run of an export: progress from its "-progress pipe:1" lines, the
// tail of its error output, cancellation, and the one result the job acts on.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/records.hpp"
#include "export/status.hpp"
#include "platform/process.hpp"

namespace velko::exporting {

// The error output kept of a run: its last 8 KiB.
inline constexpr std::size_t kStderrKeep = 8192;
inline constexpr std::size_t kStderrChunk = 2048;
inline constexpr std::size_t kProgressReadBuffer = 8192;

// What a run has read of ffmpeg's progress output; fresh for every run.
struct ProgressState {
  std::optional<std::uint64_t> out_time_us;  // of the current block
  std::optional<double> speed;               // of the current block; positive and finite
  std::uint64_t max_frame = 0;               // over the whole run
  float progress = 0.0f;                     // never decreases, at most 0.99
};

struct ProgressUpdate {
  float progress = 0.0f;
  std::optional<RemainingTime> remaining;
  bool operator==(const ProgressUpdate&) const = default;
};

// Feeds one progress line (without its line end). A "progress=" line completes
// a block and gives an update; every other line only updates the state.
std::optional<ProgressUpdate> parse_progress_line(ProgressState& state, std::string_view line,
                                                  std::uint64_t total_ms);

// How one run's fraction becomes the job's: several runs of a join share one bar.
struct ProgressMapping {
  enum class Kind : std::uint8_t { Direct, SegmentPart, SegmentConcat, VideoRemux, VideoConcat };
  Kind kind = Kind::Direct;
  double done = 0.0;        // ms finished before this run (SegmentPart, VideoRemux)
  std::uint64_t part = 0;   // ms this run covers
  double total = 0.0;       // ms of the whole job

  static ProgressMapping direct() { return {}; }
  static ProgressMapping segment_part(double done, std::uint64_t part, double total) {
    return {Kind::SegmentPart, done, part, total};
  }
  static ProgressMapping segment_concat() { return {Kind::SegmentConcat, 0.0, 0, 0.0}; }
  static ProgressMapping video_remux(double done, std::uint64_t part, double total) {
    return {Kind::VideoRemux, done, part, total};
  }
  static ProgressMapping video_concat() { return {Kind::VideoConcat, 0.0, 0, 0.0}; }

  // The Running status published for an update.
  JobStatus::Running apply(const ProgressUpdate& update) const;
};

// The sum of end - start over the first item (when present) and the others.
double total_duration_ms(const ExportItem* first, const std::vector<ExportItem>& others);
// A sum of milliseconds as whole milliseconds: saturating, 0 for negative or NaN.
std::uint64_t saturating_ms(double ms);

std::string stderr_read_error_text();

// Reads the pipe to its end and returns its last kStderrKeep bytes; a read
// error ends the collection silently with what was read.
std::string collect_stderr(platform::PipeReader& pipe);

struct RunOutcome {
  enum class Kind : std::uint8_t { Finished, Cancelled, Failed };
  Kind kind = Kind::Finished;
  std::string message;  // Failed only

  static RunOutcome finished() { return {}; }
  static RunOutcome cancelled() { return {Kind::Cancelled, {}}; }
  static RunOutcome failed(std::string m) { return {Kind::Failed, std::move(m)}; }
  bool operator==(const RunOutcome&) const = default;
};

// Calls `on_cancel` once when the cancel cell holds CancelRequested or has lost
// all its senders, unless stop() came first: at once when it already does,
// otherwise on the thread that writes the cell. No thread of its own.
class CancelWatch {
 public:
  CancelWatch(CancelReceiver cancel, std::function<void()> on_cancel);
  ~CancelWatch() { stop(); }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  // Once this returns, `on_cancel` is not running and never will. Returns
  // whether it ran.
  bool stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// When a run counts as stalled (why these are safe: beside the rule in
// process.cpp). Without progress and without processor work, ffmpeg is
// stopped after the short time; without progress but at work, after the long
// one. "Without processor work": ffmpeg and what it started used less than
// kIdleProcessorTime of processor time meanwhile. Then the pause before the
// stalled run is tried again.
inline constexpr std::chrono::steady_clock::duration kStallTime = std::chrono::minutes(10);
inline constexpr std::chrono::steady_clock::duration kIdleStallTime = std::chrono::seconds(25);
inline constexpr std::chrono::nanoseconds kIdleProcessorTime = std::chrono::milliseconds(250);
inline constexpr std::chrono::steady_clock::duration kStallRetryPause = std::chrono::seconds(2);

// The stall rule's sense of time: the steady clock, or a test's own.
class StallClock {
 public:
  virtual ~StallClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // How long a waiter may sleep towards `deadline` before it looks again.
  virtual std::chrono::steady_clock::duration nap(std::chrono::steady_clock::time_point deadline) const = 0;
};

struct StallRule {
  std::chrono::steady_clock::duration after = kStallTime;
  std::chrono::steady_clock::duration retry_pause = kStallRetryPause;
  std::shared_ptr<const StallClock> clock;  // null: the steady clock
  std::chrono::steady_clock::duration idle_after = kIdleStallTime;
  std::chrono::nanoseconds idle_processor = kIdleProcessorTime;
  // What the watch makes of each processor reading: the reading itself, or a
  // test's change of it.
  std::function<std::optional<std::chrono::nanoseconds>(std::optional<std::chrono::nanoseconds>)> processor_seen;
};

// A test seam: every run started from now on follows this rule; nothing
// gives the default one.
void set_stall_rule(std::optional<StallRule> rule);
StallRule current_stall_rule();

// What a run writes: a file, or a folder that ffmpeg fills (a split's parts).
// A change of it counts as progress; a stalled run's output is cleared before
// the run is tried again. An empty path: nothing is watched or cleared.
struct RunOutput {
  std::filesystem::path path;
  bool folder = false;
};

// The job's status while a stalled run is tried again.
inline constexpr std::string_view kStallRetryNote = "FFmpeg завис, этап запущен заново";

// How a stalled run stood still: for how long, and whether ffmpeg did no
// processor work meanwhile either (the short rule).
struct Stillness {
  std::chrono::steady_clock::duration time{};
  bool idle = false;
  bool operator==(const Stillness&) const = default;
};
// A run that stalled twice: its failure, naming how it stood still.
std::string stall_failure_text(const Stillness& stillness);
// A run that stalled once and whose output could not be cleared for a retry.
std::string stall_uncleared_text(const Stillness& stillness);
// The log's line when a run is stopped: `again` for a retried run, `retried`
// when the step starts anew.
std::string stall_warning_text(const Stillness& stillness, bool again, bool retried);
// How long the progress stood still, for the messages: minutes, or seconds below one.
std::string stall_time_text(std::chrono::steady_clock::duration stall_time);

// Runs one export command to its end on the calling thread, publishing
// Running updates through the sink. A cancel request (or the cancel cell's
// senders all gone) kills ffmpeg, waits for it and gives Cancelled. A run that
// stalls (current_stall_rule) is killed, its output cleared, and run once more
// from the start; a second stall fails it, and so does one whose output cannot
// be cleared. Each stall goes to the thread's LeftoverLog the moment it happens.
RunOutcome run_ffmpeg(platform::Command command, const CancelReceiver& cancel, const StatusSink& sink,
                      std::string_view no_frames_message, std::uint64_t total_ms, const ProgressMapping& mapping,
                      const RunOutput& output = {});

}  // namespace velko::exporting
