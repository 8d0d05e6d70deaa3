#include "export/process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "common/text.hpp"
#include "export/scratch.hpp"
#include "media/timecode.hpp"

namespace velko::exporting {

namespace {

std::optional<double> parse_f64(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<RemainingTime> remaining_from_secs(double secs) {
  // 2^64 seconds no longer fit.
  if (!(secs > 0.0) || !std::isfinite(secs) || secs >= 18446744073709551616.0) return std::nullopt;
  double whole = std::floor(secs);
  auto nanos = static_cast<std::uint64_t>(std::llround((secs - whole) * 1e9));
  auto s = static_cast<std::uint64_t>(whole);
  if (nanos >= 1000000000u) {
    if (s == UINT64_MAX) return std::nullopt;
    ++s;
    nanos -= 1000000000u;
  }
  return RemainingTime{s, static_cast<std::uint32_t>(nanos)};
}

ProgressUpdate complete_block(ProgressState& st, std::uint64_t total_ms) {
  double candidate = st.progress;
  if (total_ms != 0 && st.out_time_us)
    candidate = static_cast<double>(*st.out_time_us) / 1000.0 / static_cast<double>(total_ms);
  if (!std::isfinite(candidate)) candidate = st.progress;
  candidate = std::clamp(candidate, 0.0, 0.99);
  st.progress = std::max(st.progress, static_cast<float>(candidate));

  ProgressUpdate u{st.progress, std::nullopt};
  if (st.out_time_us && st.speed && total_ms != 0 && *st.out_time_us >= 1000000 &&
      *st.out_time_us / 1000 < total_ms) {
    double left = static_cast<double>(total_ms - *st.out_time_us / 1000);
    u.remaining = remaining_from_secs(left / 1000.0 / *st.speed);
  }
  return u;
}

}  // namespace

std::optional<ProgressUpdate> parse_progress_line(ProgressState& state, std::string_view line,
                                                  std::uint64_t total_ms) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = text::trim(line.substr(0, eq));
  std::string_view value = text::trim(line.substr(eq + 1));

  if (key == "frame") {
    if (auto n = text::parse_u64(value)) state.max_frame = std::max(state.max_frame, *n);
  } else if (key == "speed") {
    if (!value.empty() && (value.back() == 'x' || value.back() == 'X')) {
      value.remove_suffix(1);
      if (auto v = parse_f64(text::trim(value)); v && *v > 0.0 && std::isfinite(*v)) state.speed = *v;
    }
  } else if (key == "out_time_us") {
    if (auto n = text::parse_u64(value)) state.out_time_us = *n;
  } else if (key == "progress") {
    std::optional<ProgressUpdate> update;
    if (value == "continue" || value == "end") update = complete_block(state, total_ms);
    state.out_time_us.reset();
    state.speed.reset();
    return update;
  }
  return std::nullopt;
}

JobStatus::Running ProgressMapping::apply(const ProgressUpdate& u) const {
  double p = u.progress;
  switch (kind) {
    case Kind::Direct:
      return {u.progress, u.remaining};
    case Kind::SegmentPart:
      return {static_cast<float>((done + p * static_cast<double>(part)) * 0.95 / total), std::nullopt};
    case Kind::SegmentConcat:
      return {0.95f + 0.04f * u.progress, std::nullopt};
    case Kind::VideoRemux:
      return {static_cast<float>((done + p * static_cast<double>(part)) / total) * 0.35f, std::nullopt};
    case Kind::VideoConcat:
      return {0.35f + 0.64f * u.progress, std::nullopt};
  }
  return {u.progress, std::nullopt};
}

double total_duration_ms(const ExportItem* first, const std::vector<ExportItem>& others) {
  double sum = 0.0;
  if (first) sum += static_cast<double>(first->end_ms) - static_cast<double>(first->start_ms);
  for (const auto& it : others) sum += static_cast<double>(it.end_ms) - static_cast<double>(it.start_ms);
  return sum;
}

std::uint64_t saturating_ms(double ms) {
  if (!(ms > 0.0)) return 0;
  if (ms >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(ms);
}

std::string stderr_read_error_text() { return "Не удалось прочитать ошибки FFmpeg."; }

std::string collect_stderr(platform::PipeReader& pipe) {
  std::string buf;
  buf.reserve(kStderrKeep);
  char chunk[kStderrChunk];
  for (;;) {
    auto n = pipe.read(chunk, sizeof chunk);
    if (!n || *n == 0) break;
    if (buf.size() + *n > kStderrKeep) buf.erase(0, buf.size() + *n - kStderrKeep);
    buf.append(chunk, *n);
  }
  pipe.close();
  return buf;
}

// ---- CancelWatch ----

struct CancelWatch::State {
  std::mutex m;
  bool stopped = false;
  bool fired = false;
  std::function<void()> on_cancel;
  CancelReceiver cell;
  std::uint64_t listener = 0;
};

namespace {

void check_cancel(CancelWatch::State& st) {
  if (st.cell.borrow() != CancelState::CancelRequested && !st.cell.is_closed()) return;
  std::lock_guard lk(st.m);
  if (st.stopped || st.fired) return;
  st.fired = true;
  auto f = std::move(st.on_cancel);
  st.on_cancel = nullptr;
  if (f) f();
}

}  // namespace

CancelWatch::CancelWatch(CancelReceiver cancel, std::function<void()> on_cancel)
    : state_(std::make_shared<State>()) {
  state_->on_cancel = std::move(on_cancel);
  state_->cell = std::move(cancel);
  // The writer of the cell runs the check; the state outlives the listener.
  state_->listener = state_->cell.listen([st = state_.get()] { check_cancel(*st); });
  check_cancel(*state_);
}

bool CancelWatch::stop() {
  if (!state_) return false;
  bool fired;
  {
    std::lock_guard lk(state_->m);
    state_->stopped = true;
    state_->on_cancel = nullptr;
    fired = state_->fired;
  }
  state_->cell.unlisten(std::exchange(state_->listener, 0));
  return fired;
}

// ---- the stall rule ----
//
// A run stands still when, while ffmpeg runs, none of what it reports of its
// work (the frame count, the output size and the output time of its progress
// blocks) nor its own output (size and modification time) changes, whether
// progress blocks keep coming with the same values or none come at all.
// ffmpeg's scheduler can deadlock that way and would then run until
// cancelled. A deadlocked ffmpeg waits on its own locks: it uses no processor
// time.
//
// The short rule: still for kIdleStallTime while ffmpeg and what it started
// used less than kIdleProcessorTime of processor time (1 % of one processor)
// counts as stalled. Every slow export that is still at work either changes
// its output or keeps a processor busy:
// - A slow encode (AV1 of a 4K source on two cores, whose encoder holds back
//   a lookahead of some 35 frames for minutes before its first packet) keeps
//   at least one processor busy all that time.
// - An input seek decodes from the key frame before the start: processor work.
// - A slow or loaded machine gives ffmpeg a smaller share of a processor, never
//   less than a hundredth of one for half a minute.
// - A slow folder (a network share, a waking disk) takes the output in small
//   steps and the output grows; the last pass that moves an MP4's index to
//   the front prints nothing, but rewrites the output and changes its time.
// - A folder that takes nothing at all for longer than that (a share that
//   drops and reconnects) counts as a stall: the run is tried again from the
//   start once, which is what it then needs anyway.
// The long rule, today's: still for kStallTime counts as stalled whatever the
// processor does, for an ffmpeg that spins without getting anywhere. Ten
// minutes is far beyond the longest stillness of a real export at work.
//
// Where the processor time cannot be read, only the long rule holds.

namespace {

std::mutex stall_rule_lock;
std::optional<StallRule> stall_rule_override;  // under stall_rule_lock

class SteadyStallClock final : public StallClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::steady_clock::duration nap(std::chrono::steady_clock::time_point deadline) const override {
    return deadline - now();
  }
};

// "25 с, не загружая процессор," or "10 мин": how a run stood still, in a sentence.
std::string stillness_phrase(const Stillness& s) {
  return s.idle ? stall_time_text(s.time) + ", не загружая процессор," : stall_time_text(s.time);
}

std::string stillness_summary(const Stillness& s) {
  return s.idle ? stall_time_text(s.time) + " без продвижения и без работы процессора"
                : stall_time_text(s.time) + " без продвижения";
}

}  // namespace

void set_stall_rule(std::optional<StallRule> rule) {
  std::lock_guard lk(stall_rule_lock);
  stall_rule_override = std::move(rule);
}

StallRule current_stall_rule() {
  StallRule rule;
  {
    std::lock_guard lk(stall_rule_lock);
    if (stall_rule_override) rule = *stall_rule_override;
  }
  if (!rule.clock) rule.clock = std::make_shared<SteadyStallClock>();
  return rule;
}

std::string stall_time_text(std::chrono::steady_clock::duration stall_time) {
  using namespace std::chrono;
  if (stall_time >= minutes(1)) return fmt::format("{} мин", duration_cast<minutes>(stall_time).count());
  return fmt::format("{} с", duration_cast<seconds>(stall_time).count());
}

std::string stall_failure_text(const Stillness& stillness) {
  return fmt::format(
      "FFmpeg дважды завис на одном этапе экспорта: {}. Экспорт остановлен. Попробуйте другую сборку FFmpeg.",
      stillness_summary(stillness));
}

std::string stall_uncleared_text(const Stillness& stillness) {
  return fmt::format(
      "FFmpeg завис на этапе экспорта: {}. Записанное им не удалось удалить, поэтому этап не запущен заново. "
      "Экспорт остановлен.",
      stillness_summary(stillness));
}

std::string stall_warning_text(const Stillness& stillness, bool again, bool retried) {
  return fmt::format("FFmpeg {}не продвигался {} и был остановлен{}", again ? "снова " : "",
                     stillness_phrase(stillness),
                     again ? "; экспорт прерван." : retried ? "; этап экспорта запущен заново." : ".");
}

namespace {

// The values of the progress blocks that show ffmpeg at work.
class ProgressMarks {
 public:
  // True when the line carries one of them with a new value.
  bool changed_by(std::string_view line) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = text::trim(line.substr(0, eq));
    std::string* slot = nullptr;
    if (key == "frame") slot = &frame_;
    else if (key == "total_size") slot = &size_;
    else if (key == "out_time_us") slot = &time_us_;
    else if (key == "out_time_ms") slot = &time_ms_;
    else if (key == "out_time") slot = &time_;
    if (!slot) return false;
    std::string_view value = text::trim(line.substr(eq + 1));
    if (*slot == value) return false;
    slot->assign(value);
    return true;
  }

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

OutputMark mark_of(const RunOutput& output) {
  OutputMark m;
  if (output.path.empty()) return m;
  namespace fs = std::filesystem;
  auto add = [&m](const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return;
    ++m.entries;
    if (auto size = fs::file_size(p, ec); !ec) m.bytes += size;
    if (auto t = fs::last_write_time(p, ec); !ec) m.latest = std::max(m.latest, t);
  };
  if (!output.folder) {
    add(output.path);
    return m;
  }
  std::error_code ec;
  for (fs::directory_iterator it(output.path, ec), end; !ec && it != end; it.increment(ec)) add(it->path());
  return m;
}

// Empties what a stalled run wrote, as a failure would remove it. A file is
// emptied rather than removed, so that its name stays ours. False when
// something could not go.
bool clear_output(const RunOutput& output) {
  namespace fs = std::filesystem;
  if (output.path.empty()) return true;
  std::error_code ec;
  if (!output.folder) {
    fs::resize_file(output.path, 0, ec);
    if (!ec || !fs::exists(output.path, ec)) return true;
    return remove_patiently(output.path, false);
  }
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(output.path, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) return false;
  bool all = true;
  for (const auto& e : entries) all = remove_patiently(e, true) && all;
  return all;
}

// Standard output, line by line through a fixed buffer; a carriage return
// before the line feed is dropped.
class LineReader {
 public:
  explicit LineReader(platform::PipeReader& pipe) : pipe_(pipe) {}

  // True with a line; false at the end. A read error is left in error().
  bool next(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ == len_) {
        if (eof_) return finish(line);
        auto n = pipe_.read(buf_, sizeof buf_);
        if (!n) {
          error_ = n.error();
          eof_ = true;
          return false;
        }
        if (*n == 0) {
          eof_ = true;
          return finish(line);
        }
        pos_ = 0;
        len_ = *n;
      }
      const char* start = buf_ + pos_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      if (!nl) {
        line.append(start, len_ - pos_);
        pos_ = len_;
        continue;
      }
      line.append(start, static_cast<std::size_t>(nl - start));
      pos_ += static_cast<std::size_t>(nl - start) + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return check(line);
    }
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  bool finish(std::string& line) {
    if (line.empty()) return false;
    if (line.back() == '\r') line.pop_back();
    return check(line);
  }
  bool check(const std::string& line) {
    if (text::is_valid_utf8(line)) return true;
    error_ = "вывод FFmpeg не является текстом UTF-8";
    return false;
  }

  platform::PipeReader& pipe_;
  char buf_[kProgressReadBuffer];
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  std::optional<std::string> error_;
};


// The processor time ffmpeg and what it started have used; nothing when it cannot be told.
using ProcessorTime = std::function<std::optional<std::chrono::nanoseconds>()>;

// Watches one run for the stall rule on a thread of its own, and calls
// `on_stall` once when the run stalls, unless stop() came first.
class StallWatch {
 public:
  // `started`: when the run began, on the rule's clock; `before`: its output
  // as it was then, taken before ffmpeg started, so that whatever ffmpeg
  // writes before this thread first looks counts as a change.
  StallWatch(const StallRule& rule, std::chrono::steady_clock::time_point started, const RunOutput& output,
             OutputMark before, ProcessorTime processor, std::function<void(Stillness)> on_stall)
      : rule_(rule),
        output_(output),
        processor_(std::move(processor)),
        on_stall_(std::move(on_stall)),
        mark_(before),
        last_change_(started),
        last_work_(started) {
    thread_ = std::thread([this] { watch(); });
  }
  ~StallWatch() { stop(); }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // ffmpeg showed progress now.
  void progressed() {
    const auto now = rule_.clock->now();
    std::lock_guard lk(m_);
    last_change_ = now;
  }

  // Once this returns, `on_stall` is not running and never will. Returns whether it ran.
  bool stop() {
    {
      std::lock_guard lk(m_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  // When the long and the short rule would hold, as things stand (under m_).
  TimePoint long_deadline() const { return last_change_ + rule_.after; }
  TimePoint short_deadline() const { return std::max(last_change_, last_work_) + rule_.idle_after; }

  // The verdict of a look at `now` that saw no change of the output (under m_).
  std::optional<Stillness> verdict(TimePoint now, std::optional<std::chrono::nanoseconds> used) {
    // Processor time since the last work seen; unknown counts as work. The
    // count can go back: under Wine only live threads are counted, so a
    // thread that ends takes its time with it (on Linux, a grandchild that
    // is gone). Work is then counted from the lower count on, or a busy
    // ffmpeg would look idle until it had earned back what left.
    if (!used || *used - processor_mark_ >= rule_.idle_processor) {
      last_work_ = std::max(last_work_, now);
      if (used) processor_mark_ = *used;
    } else if (*used < processor_mark_) {
      processor_mark_ = *used;
    }
    if (now >= long_deadline()) return Stillness{rule_.after, false};
    if (now >= short_deadline()) return Stillness{rule_.idle_after, true};
    return std::nullopt;
  }

  void watch() {
    // The output and the processor are looked at every eighth of the short
    // time: a change counts from when it is seen, so a stall is never
    // declared early and at most an eighth late.
    const auto look_every = std::min(rule_.after, rule_.idle_after) / 8;
    std::unique_lock lk(m_);
    auto next_look = last_change_ + look_every;
    while (!stopped_) {
      const auto now = rule_.clock->now();
      if (now >= std::min({next_look, long_deadline(), short_deadline()})) {
        lk.unlock();
        const OutputMark seen = mark_of(output_);
        const auto used = rule_.processor_seen ? rule_.processor_seen(processor_()) : processor_();
        lk.lock();
        if (stopped_) break;
        next_look = now + look_every;
        if (seen != mark_) {
          mark_ = seen;
          last_change_ = std::max(last_change_, now);
          continue;
        }
        if (auto stillness = verdict(now, used)) {
          fired_ = true;
          // stop() waits for this to end; it takes no lock of ours.
          lk.unlock();
          on_stall_(*stillness);
          return;
        }
      }
      cv_.wait_for(lk, rule_.clock->nap(std::min({next_look, long_deadline(), short_deadline()})));
    }
  }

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

// How the race between the watches and ffmpeg's output ended (watch_ffmpeg_progress).
struct RaceEnd {
  enum class Kind : std::uint8_t { Cancelled, Stalled, Error, Exited };
  Kind kind = Kind::Exited;
  std::string error;                 // Error
  Stillness stillness;               // Stalled
  platform::ExitStatus exit_status;  // Exited
};

// The verdicts of the cancel and the stall watch, which kill ffmpeg from other
// threads while this one reads and reaps it; the child's own lock orders the
// kill against the reaping, this one orders the verdicts against the race's.
class Verdicts {
 public:
  Verdicts(platform::Child& child, const CancelReceiver& cancel) : child_(child), cancel_(cancel) {}

  void cancel() {
    std::lock_guard lk(m_);
    cancelled_ = true;
    child_.kill();
  }
  void stall(Stillness s) {
    std::lock_guard lk(m_);
    stalled_ = s;
    child_.kill();
  }
  // Whether a watch has ended the run. The cell is looked at directly as
  // well, so that a cancel stored before ffmpeg's exit wins even when the
  // watch has not woken yet.
  bool ended() {
    std::lock_guard lk(m_);
    return decided();
  }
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

// Steps 2 to 4: ffmpeg started with its output streams as pipes, or the run's failure.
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

// The error output, drained beside the run so that a full pipe never stalls
// ffmpeg. Should the run leave early, ffmpeg is killed so that the drain ends.
class StderrDrain {
 public:
  explicit StderrDrain(platform::Child& child) : child_(child) {
    thread_ = std::thread([this, pipe = std::move(child.err())]() mutable {
      try {
        text_ = collect_stderr(pipe);
      } catch (...) {
        text_.clear();
      }
    });
  }
  ~StderrDrain() {
    if (thread_.joinable()) {
      child_.kill();
      thread_.join();
    }
  }
  StderrDrain(const StderrDrain&) = delete;
  StderrDrain& operator=(const StderrDrain&) = delete;

  // Step 10: waits for the end of the error output and returns its last part.
  std::string take() {
    thread_.join();
    return std::move(text_);
  }

 private:
  platform::Child& child_;
  std::string text_;
  std::thread thread_;
};

// What one run publishes with its progress.
struct RunReport {
  const StatusSink& sink;
  std::uint64_t total_ms;
  const ProgressMapping& mapping;
  std::string_view note;
};

// Step 8, the output branch of the race: each progress line, until standard
// output ends and ffmpeg exits, or a watch ends the run.
RaceEnd watch_ffmpeg_progress(platform::Child& child, Verdicts& verdicts, StallWatch& stall, ProgressState& state,
                              const RunReport& report) {
  RaceEnd end;
  ProgressMarks marks;
  LineReader reader(child.out());
  std::string line;
  while (reader.next(line)) {
    if (verdicts.ended()) break;
    if (marks.changed_by(line)) stall.progressed();
    if (auto u = parse_progress_line(state, line, report.total_ms)) {
      JobStatus::Running running = report.mapping.apply(*u);
      running.note = report.note;
      running.warning = LeftoverLog::so_far();
      publish_status(report.sink, std::move(running));
    }
  }
  if (reader.error() && !verdicts.ended()) {
    end.kind = RaceEnd::Kind::Error;
    end.error = *reader.error();
  }
  // Standard output ended and ffmpeg is exiting. The wait leaves the child
  // unreaped, so a watch's kill meanwhile stays safe; the kill also ends the
  // wait, and a cancel that came first wins.
  if (end.kind == RaceEnd::Kind::Exited) {
    if (auto ended = child.wait_ended(); !ended) {
      end.kind = RaceEnd::Kind::Error;
      end.error = ended.error();
      // Not reaped: settled as an error unless a watch came first.
      return verdicts.settle(std::move(end), [](RaceEnd&) {});
    }
  }
  return verdicts.settle(std::move(end), [&child](RaceEnd& e) {
    e.exit_status = child.wait();
    if (!child.wait_error().empty()) {
      e.kind = RaceEnd::Kind::Error;
      e.error = child.wait_error();
    }
  });
}

// Step 11: the run's result from how the race ended.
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

  // Step 9. A kill of an ended child only reaches what it left running; wait reaps it either way.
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
  // log hears of each stall as it happens, before the job's end.
  if (!clear_output(output)) {
    LeftoverLog::add(stall_warning_text(*first.stalled, false, false));
    return RunOutcome::failed(stall_uncleared_text(*first.stalled));
  }
  LeftoverLog::add(stall_warning_text(*first.stalled, false, true));
  JobStatus::Running retrying = mapping.apply(ProgressUpdate{});
  retrying.note = std::string(kStallRetryNote);
  retrying.warning = LeftoverLog::so_far();
  publish_status(sink, std::move(retrying));
  if (cancelled_in_pause(cancel, current_stall_rule())) return RunOutcome::cancelled();

  RunEnd second = run_once(command, cancel, no_frames_message, RunReport{sink, total_ms, mapping, kStallRetryNote},
                           output, current_stall_rule());
  if (second.stalled) LeftoverLog::add(stall_warning_text(*second.stalled, true, false));
  return std::move(second.outcome);
}

}  // namespace velko::exporting
