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
// A run is stalled when, while ffmpeg runs, none of what it reports of its work
// (the frame count, the output size and the output time of its progress
// blocks) nor its own output (size and modification time) has changed for
// kStallTime, whether progress blocks keep coming with the same values or none
// come at all. ffmpeg's scheduler can deadlock that way and would then run
// until cancelled.
//
// Ten minutes is far beyond the longest stillness of a real export:
// - An AV1 encode of a 4K source on two cores (one encoder thread) runs at a
//   fifth of a frame a second at worst; the encoder holds back a lookahead of
//   some 35 frames before its first packet (about three minutes) and then
//   gives a mini-group of 16 frames at once (under a minute and a half).
// - An input seek decodes from the key frame before the start: seconds, a
//   minute or two for a long group of pictures in a 4K source.
// - A network folder that drops and reconnects blocks writes for a minute or two.
// - The last pass that moves an MP4's index to the front prints nothing, but
//   rewrites the output and so changes its modification time.
// A stalled run thus costs ten minutes before it is tried again, and no more.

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

std::string stall_failure_text(std::chrono::steady_clock::duration stall_time) {
  return fmt::format(
      "FFmpeg дважды завис на одном этапе экспорта: {} без продвижения. Экспорт остановлен. "
      "Попробуйте другую сборку FFmpeg.",
      stall_time_text(stall_time));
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
  std::filesystem::file_time_type latest{};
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

// Watches one run for the stall rule on a thread of its own, and calls
// `on_stall` once when the run stalls, unless stop() came first.
class StallWatch {
 public:
  // `started`: when the run began, on the rule's clock.
  StallWatch(const StallRule& rule, std::chrono::steady_clock::time_point started, const RunOutput& output,
             std::function<void()> on_stall)
      : rule_(rule), output_(output), on_stall_(std::move(on_stall)), last_change_(started) {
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
  void watch() {
    // The output is looked at every eighth of the stall time: a change counts
    // from when it is seen, so a stall is never declared early and at most an
    // eighth late.
    const auto look_every = rule_.after / 8;
    OutputMark mark = mark_of(output_);
    std::unique_lock lk(m_);
    auto next_look = last_change_ + look_every;
    while (!stopped_) {
      const auto now = rule_.clock->now();
      const bool still = now >= last_change_ + rule_.after;
      if (still || now >= next_look) {
        lk.unlock();
        const OutputMark seen = mark_of(output_);
        lk.lock();
        if (stopped_) break;
        next_look = now + look_every;
        if (seen != mark) {
          mark = seen;
          last_change_ = std::max(last_change_, now);
          continue;
        }
        if (still) {
          fired_ = true;
          // stop() waits for this to end; it takes no lock of ours.
          lk.unlock();
          on_stall_();
          return;
        }
      }
      cv_.wait_for(lk, rule_.clock->nap(std::min(last_change_ + rule_.after, next_look)));
    }
  }

  const StallRule rule_;
  const RunOutput output_;
  std::function<void()> on_stall_;
  std::mutex m_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point last_change_;  // under m_
  bool stopped_ = false;                                 // under m_
  bool fired_ = false;  // written by the watch thread before it ends; read after join
  std::thread thread_;
};

enum class Ending { Done, Stalled };

// One ffmpeg run. A stall gives Stalled with ffmpeg killed and reaped.
std::pair<Ending, RunOutcome> run_once(const platform::Command& command, const CancelReceiver& cancel,
                                       const StatusSink& sink, std::string_view no_frames_message,
                                       std::uint64_t total_ms, const ProgressMapping& mapping, const RunOutput& output,
                                       const StallRule& rule, std::string_view note) {
  auto done = [](RunOutcome o) { return std::pair{Ending::Done, std::move(o)}; };
  if (cancel.borrow() == CancelState::CancelRequested) return done(RunOutcome::cancelled());

  platform::Command cmd = command;
  cmd.out = platform::Stdio::Pipe;
  cmd.err = platform::Stdio::Pipe;
  // This thread waits for ffmpeg to its end; should the program die, ffmpeg goes with it.
  cmd.end_with_starter = true;
  // The stall time counts from before the start: ffmpeg may be silent from its first moment.
  const auto started = rule.clock->now();
  auto spawned = platform::Child::spawn(cmd);
  if (!spawned) return done(RunOutcome::failed(fmt::format("Не удалось запустить FFmpeg. {}", spawned.error())));
  // Killed and reaped by its destructor on every early way out.
  platform::Child child = std::move(*spawned);
  platform::PipeReader out = std::move(child.out());
  platform::PipeReader err = std::move(child.err());
  if (!out.is_open()) return done(RunOutcome::failed("FFmpeg не сообщил ход экспорта."));
  if (!err.is_open()) return done(RunOutcome::failed(stderr_read_error_text()));

  // The error output drains beside the run so that a full pipe never stalls ffmpeg.
  std::string err_text;
  std::thread err_thread([&err_text, pipe = std::move(err)]() mutable {
    try {
      err_text = collect_stderr(pipe);
    } catch (...) {
      err_text.clear();
    }
  });

  // On an exception below, the drain thread must still end before it is destroyed.
  struct DrainGuard {
    std::thread& t;
    platform::Child& c;
    ~DrainGuard() {
      if (t.joinable()) {
        c.kill();
        t.join();
      }
    }
  } drain_guard{err_thread, child};

  // The child is killed by the watches and reaped by this thread; its own lock
  // orders the two. This lock orders the watches' verdicts against the race's.
  std::mutex child_lock;
  bool cancel_fired = false;
  CancelWatch watch(cancel, [&] {
    std::lock_guard lk(child_lock);
    cancel_fired = true;
    child.kill();
  });
  bool stall_fired = false;
  StallWatch stall(rule, started, output, [&] {
    std::lock_guard lk(child_lock);
    stall_fired = true;
    child.kill();
  });
  // The cell is looked at directly as well, so that a cancel stored before
  // ffmpeg's exit is seen wins even when the watch has not woken yet.
  auto cancel_in_cell = [&] { return cancel.borrow() == CancelState::CancelRequested || cancel.is_closed(); };
  auto ended_now = [&] {
    std::lock_guard lk(child_lock);
    return cancel_fired || stall_fired || cancel_in_cell();
  };

  enum class Race { Cancelled, Stalled, Error, Exited };
  Race race = Race::Exited;
  std::string race_error;
  platform::ExitStatus exit_status;
  ProgressState state;
  ProgressMarks marks;
  {
    LineReader reader(out);
    std::string line;
    while (reader.next(line)) {
      if (ended_now()) break;
      if (marks.changed_by(line)) stall.progressed();
      if (auto u = parse_progress_line(state, line, total_ms)) {
        JobStatus::Running running = mapping.apply(*u);
        running.note = note;
        publish_status(sink, std::move(running));
      }
    }
    if (reader.error() && !ended_now()) {
      race = Race::Error;
      race_error = *reader.error();
    }
  }
  if (race == Race::Exited) {
    // Standard output ended and ffmpeg is exiting. The wait leaves the child
    // unreaped, so a cancel's kill meanwhile stays safe; the kill also ends
    // the wait, and a cancel that came first wins.
    auto ended = child.wait_ended();
    std::lock_guard lk(child_lock);
    if (cancel_fired || cancel_in_cell()) {
      race = Race::Cancelled;
    } else if (stall_fired) {
      race = Race::Stalled;
    } else if (!ended) {
      race = Race::Error;
      race_error = ended.error();
    } else {
      exit_status = child.wait();
      if (!child.wait_error().empty()) {
        race = Race::Error;
        race_error = child.wait_error();
      }
    }
  } else {
    std::lock_guard lk(child_lock);
    if (cancel_fired || cancel_in_cell()) race = Race::Cancelled;
    else if (stall_fired) race = Race::Stalled;
  }
  // The race is decided; a cancel or a stall from now on changes nothing.
  watch.stop();
  stall.stop();

  if (race != Race::Exited) {
    // A kill of an ended child only reaches what it left running; wait reaps it either way.
    child.kill();
    child.wait();
  }
  out.close();
  err_thread.join();

  switch (race) {
    case Race::Cancelled:
      return done(RunOutcome::cancelled());
    case Race::Stalled:
      return {Ending::Stalled, RunOutcome::failed(stall_failure_text(rule.after))};
    case Race::Error:
      return done(RunOutcome::failed(fmt::format("Не удалось прочитать результат FFmpeg. {}", race_error)));
    case Race::Exited:
      break;
  }
  if (!exit_status.success())
    return done(RunOutcome::failed(
        fmt::format("FFmpeg завершил экспорт с ошибкой. {}", media::tool_failure_text(err_text))));
  if (state.max_frame == 0) return done(RunOutcome::failed(std::string(no_frames_message)));
  return done(RunOutcome::finished());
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
  StallRule rule = current_stall_rule();
  auto [ending, outcome] = run_once(command, cancel, sink, no_frames_message, total_ms, mapping, output, rule, {});
  if (ending != Ending::Stalled) return outcome;

  const std::string still = stall_time_text(rule.after);
  // Nothing of the stalled run is kept; the retry starts from nothing.
  if (!clear_output(output)) {
    LeftoverLog::add(fmt::format("FFmpeg не продвигался {} и был остановлен.", still));
    return outcome;
  }
  LeftoverLog::add(fmt::format("FFmpeg не продвигался {} и был остановлен; этап экспорта запущен заново.", still));
  JobStatus::Running retrying = mapping.apply(ProgressUpdate{});
  retrying.note = std::string(kStallRetryNote);
  publish_status(sink, std::move(retrying));
  if (cancelled_in_pause(cancel, current_stall_rule())) return RunOutcome::cancelled();

  rule = current_stall_rule();
  std::tie(ending, outcome) =
      run_once(command, cancel, sink, no_frames_message, total_ms, mapping, output, rule, kStallRetryNote);
  if (ending == Ending::Stalled)
    LeftoverLog::add(fmt::format("FFmpeg снова не продвигался {} и был остановлен; экспорт прерван.",
                                 stall_time_text(rule.after)));
  return outcome;
}

}  // namespace velko::exporting
