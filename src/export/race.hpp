#pragma once
// The race inside one ffmpeg run: the progress reader on the run's thread,
// the error output drained beside it, and the verdicts of the cancel and the
// stall watch, which kill ffmpeg from other threads.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "export/progress.hpp"
#include "export/stall.hpp"
#include "export/status.hpp"
#include "platform/process.hpp"

namespace velko::exporting {

// The error output kept of a run: its last 8 KiB.
inline constexpr std::size_t kStderrKeep = 8192;
inline constexpr std::size_t kStderrChunk = 2048;

std::string stderr_read_error_text();

// Reads the pipe to its end and returns its last kStderrKeep bytes; a read
// error ends the collection silently with what was read.
std::string collect_stderr(platform::PipeReader& pipe);

// The error output, drained beside the run so that a full pipe never stalls
// ffmpeg. Should the run leave early, ffmpeg is killed so that the drain ends.
class StderrDrain {
 public:
  explicit StderrDrain(platform::Child& child);
  ~StderrDrain();
  StderrDrain(const StderrDrain&) = delete;
  StderrDrain& operator=(const StderrDrain&) = delete;

  // Waits for the end of the error output and returns its last part.
  std::string take();

 private:
  platform::Child& child_;
  std::string text_;
  std::thread thread_;
};

// How the race between the watches and ffmpeg's output ended (watch_ffmpeg_progress).
struct RaceEnd {
  enum class Kind : std::uint8_t { Cancelled, Stalled, Error, Exited };
  Kind kind = Kind::Exited;
  std::string error;                 // Error
  Stillness stillness;               // Stalled
  platform::ExitStatus exit_status;  // Exited
};

// The verdicts of the cancel and the stall watch, which kill ffmpeg from other
// threads while the run's thread reads and reaps it; the child's own lock
// orders the kill against the reaping, this one orders the verdicts against
// the race's end.
class Verdicts {
 public:
  Verdicts(platform::Child& child, const CancelReceiver& cancel) : child_(child), cancel_(cancel) {}

  void cancel();
  void stall(Stillness s);
  // Whether a watch has ended the run. The cell is looked at directly as
  // well, so that a cancel stored before ffmpeg's exit wins even when the
  // watch has not woken yet.
  bool ended();
  // Settles the race's end against the watches, a cancel first. `exited`
  // runs under the lock when neither came; it reaps ffmpeg.
  template <class Exited>
  RaceEnd settle(RaceEnd end, Exited exited) {
    std::lock_guard lk(m_);
    if (cancelled_ || cancel_in_cell()) return RaceEnd{RaceEnd::Kind::Cancelled, {}, {}, {}};
    if (stalled_) return RaceEnd{RaceEnd::Kind::Stalled, {}, *stalled_, {}};
    if (end.kind == RaceEnd::Kind::Exited) exited(end);
    return end;
  }

 private:
  bool cancel_in_cell() const { return cancel_.borrow() == CancelState::CancelRequested || cancel_.is_closed(); }
  bool decided() const { return cancelled_ || stalled_ || cancel_in_cell(); }

  platform::Child& child_;
  const CancelReceiver& cancel_;
  std::mutex m_;
  bool cancelled_ = false;             // under m_
  std::optional<Stillness> stalled_;   // under m_
};

// What one run publishes with its progress.
struct RunReport {
  const StatusSink& sink;
  std::uint64_t total_ms;
  const ProgressMapping& mapping;
  std::string_view note;
};

// The output branch of the race: each progress line, until standard output
// ends and ffmpeg exits, or a watch ends the run.
RaceEnd watch_ffmpeg_progress(platform::Child& child, Verdicts& verdicts, StallWatch& stall, ProgressState& state,
                              const RunReport& report);

}  // namespace velko::exporting
