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
#include <utility>

#include "common/text.hpp"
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

// ---- run_ffmpeg ----

namespace {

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

}  // namespace

RunOutcome run_ffmpeg(platform::Command command, const CancelReceiver& cancel, const StatusSink& sink,
                      std::string_view no_frames_message, std::uint64_t total_ms, const ProgressMapping& mapping) {
  if (cancel.borrow() == CancelState::CancelRequested) return RunOutcome::cancelled();

  command.out = platform::Stdio::Pipe;
  command.err = platform::Stdio::Pipe;
  // This thread waits for ffmpeg to its end; should the program die, ffmpeg goes with it.
  command.end_with_starter = true;
  auto spawned = platform::Child::spawn(command);
  if (!spawned) return RunOutcome::failed(fmt::format("Не удалось запустить FFmpeg. {}", spawned.error()));
  // Killed and reaped by its destructor on every early way out.
  platform::Child child = std::move(*spawned);
  platform::PipeReader out = std::move(child.out());
  platform::PipeReader err = std::move(child.err());
  if (!out.is_open()) return RunOutcome::failed("FFmpeg не сообщил ход экспорта.");
  if (!err.is_open()) return RunOutcome::failed(stderr_read_error_text());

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

  // The child is touched by the watch (kill) and by this thread (reaping) only
  // under this lock.
  std::mutex child_lock;
  bool cancel_fired = false;
  CancelWatch watch(cancel, [&] {
    std::lock_guard lk(child_lock);
    cancel_fired = true;
    child.kill();
  });
  // The cell is looked at directly as well, so that a cancel stored before
  // ffmpeg's exit is seen wins even when the watch has not woken yet.
  auto cancel_in_cell = [&] { return cancel.borrow() == CancelState::CancelRequested || cancel.is_closed(); };
  auto cancelled_now = [&] {
    std::lock_guard lk(child_lock);
    return cancel_fired || cancel_in_cell();
  };

  enum class Race { Cancelled, Error, Exited };
  Race race = Race::Exited;
  std::string race_error;
  platform::ExitStatus exit_status;
  ProgressState state;
  {
    LineReader reader(out);
    std::string line;
    while (reader.next(line)) {
      if (cancelled_now()) break;
      if (auto u = parse_progress_line(state, line, total_ms)) publish_status(sink, mapping.apply(*u));
    }
    if (reader.error() && !cancelled_now()) {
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
  }
  // The race is decided; a cancel from now on changes nothing.
  watch.stop();

  if (race != Race::Exited) {
    // A kill of an ended child is a no-op; wait reaps it either way.
    child.kill();
    child.wait();
  }
  out.close();
  err_thread.join();

  switch (race) {
    case Race::Cancelled:
      return RunOutcome::cancelled();
    case Race::Error:
      return RunOutcome::failed(fmt::format("Не удалось прочитать результат FFmpeg. {}", race_error));
    case Race::Exited:
      break;
  }
  if (!exit_status.success())
    return RunOutcome::failed(
        fmt::format("FFmpeg завершил экспорт с ошибкой. {}", media::tool_failure_text(err_text)));
  if (state.max_frame == 0) return RunOutcome::failed(std::string(no_frames_message));
  return RunOutcome::finished();
}

}  // namespace velko::exporting
