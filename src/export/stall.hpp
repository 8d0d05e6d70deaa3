#pragma once
// The stall rule of an ffmpeg run and the watch that applies it: when a run
// that makes no progress counts as stalled, what its output looked like, how
// it is cleared for a retry, and the texts that tell of a stall.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace velko::exporting {

// When a run counts as stalled (why these are safe: beside the rule in
// stall.cpp). Without progress and without processor work, ffmpeg is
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

// The values of the progress blocks that show ffmpeg at work.
class ProgressMarks {
 public:
  // True when the line carries one of them with a new value.
  bool changed_by(std::string_view line);

 private:
  std::string frame_, size_, time_us_, time_ms_, time_;
};

// What a run's output looks like now: entries, sizes and the latest change.
struct OutputMark {
  std::uintmax_t entries = 0;
  std::uintmax_t bytes = 0;
  // The file clock's zero lies after today's times: only min() is below them all.
  std::filesystem::file_time_type latest = std::filesystem::file_time_type::min();
  bool operator==(const OutputMark&) const = default;
};

OutputMark mark_of(const RunOutput& output);

// Empties what a stalled run wrote, as a failure would remove it. A file is
// emptied rather than removed, so that its name stays ours. False when
// something could not go.
bool clear_output(const RunOutput& output);

// The processor time ffmpeg and what it started have used; nothing when it cannot be told.
using ProcessorTime = std::function<std::optional<std::chrono::nanoseconds>()>;

// Watches one run for the stall rule on a thread of its own, and calls
// `on_stall` once when the run stalls, unless stop() came first. `on_stall`
// runs on that thread without the watch's lock.
class StallWatch {
 public:
  // `started`: when the run began, on the rule's clock; `before`: its output
  // as it was then, taken before ffmpeg started, so that whatever ffmpeg
  // writes before this thread first looks counts as a change.
  StallWatch(const StallRule& rule, std::chrono::steady_clock::time_point started, const RunOutput& output,
             OutputMark before, ProcessorTime processor, std::function<void(Stillness)> on_stall);
  ~StallWatch() { stop(); }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // ffmpeg showed progress now.
  void progressed();

  // Once this returns, `on_stall` is not running and never will. Returns whether it ran.
  bool stop();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  // When the long and the short rule would hold, as things stand (under m_).
  TimePoint long_deadline() const { return last_change_ + rule_.after; }
  TimePoint short_deadline() const { return std::max(last_change_, last_work_) + rule_.idle_after; }

  // Counts the processor time `used` as work seen at `now` when it is enough (under m_).
  void note_processor(TimePoint now, std::optional<std::chrono::nanoseconds> used);
  // The verdict of a look at `now` that saw no change of the output (under m_).
  std::optional<Stillness> verdict(TimePoint now) const;
  void watch();

  const StallRule rule_;
  const RunOutput output_;
  const ProcessorTime processor_;
  std::function<void(Stillness)> on_stall_;
  std::mutex m_;
  std::condition_variable cv_;
  OutputMark mark_;                                  // the watch thread's
  std::chrono::nanoseconds processor_mark_{0};       // the watch thread's; none used before the start
  TimePoint last_change_;                            // under m_
  TimePoint last_work_;                              // under m_
  bool stopped_ = false;                             // under m_
  bool fired_ = false;  // written by the watch thread before it ends; read after join
  std::thread thread_;
};

}  // namespace velko::exporting
