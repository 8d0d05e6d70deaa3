/*
 * Turns ffmpeg's key=value progress stream into job progress. LineReader splits the pipe into
 * UTF-8 lines, and parse_progress_line gathers frame, speed and out_time_us into a ProgressState.
 * Each "progress=" line closes a block, which yields a fraction and, where it can be estimated,
 * the time remaining. ProgressMapping::apply then places that fraction within its stage of a job
 * with several steps. The state outlives blocks, so progress never falls back and max_frame keeps
 * the largest frame seen.
 */
#include "export/progress.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/text.hpp"

namespace velko::exporting {

namespace {

// from_chars does not accept a leading "+", so one is stripped and a second sign after it is
// refused. Trailing text refuses the whole value.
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
  // Rounding can reach a full second: 2.9999999999 gives 1e9 ns, carried over into 3 s and 0 ns.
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
  // Without a total or an out_time_us in this block, the previous fraction stands. For example,
  // 30,000,000 µs of 60,000 ms gives 0.5. The cap of 0.99 means a block never reports completion,
  // and max keeps the value from going backwards.
  double candidate = st.progress;
  if (total_ms != 0 && st.out_time_us)
    candidate = static_cast<double>(*st.out_time_us) / 1000.0 / static_cast<double>(total_ms);
  if (!std::isfinite(candidate)) candidate = st.progress;
  candidate = std::clamp(candidate, 0.0, 0.99);
  st.progress = std::max(st.progress, static_cast<float>(candidate));

  ProgressUpdate u{st.progress, std::nullopt};
  // An estimate needs at least one second of output that is still short of the total. For example,
  // 30,000 ms left at speed 2.0 gives 15 s.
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
    // decide_result fails a run whose max_frame is still 0 as having produced no frames.
    if (auto n = text::parse_u64(value)) state.max_frame = std::max(state.max_frame, *n);
  } else if (key == "speed") {
    // A speed without a trailing x is ignored.
    if (!value.empty() && (value.back() == 'x' || value.back() == 'X')) {
      value.remove_suffix(1);
      if (auto v = parse_f64(text::trim(value)); v && *v > 0.0 && std::isfinite(*v)) state.speed = *v;
    }
  } else if (key == "out_time_us") {
    if (auto n = text::parse_u64(value)) state.out_time_us = *n;
  } else if (key == "progress") {
    std::optional<ProgressUpdate> update;
    // Any other value gives no update, but both resets still happen, so each block stands on its
    // own values.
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
      // The parts share 0 to 0.95: with done 10000, part 5000, total 40000 and p 0.5, this gives
      // 12500 × 0.95 / 40000 ≈ 0.297. Only Direct passes the remaining time on.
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
  // Computed in double, so an end before its start subtracts instead of wrapping around; first may
  // be null.
  if (first) sum += static_cast<double>(first->end_ms) - static_cast<double>(first->start_ms);
  for (const auto& it : others) sum += static_cast<double>(it.end_ms) - static_cast<double>(it.start_ms);
  return sum;
}

std::uint64_t saturating_ms(double ms) {
  // NaN and non-positive values give 0, 2^64 and above give the maximum, and anything else is
  // truncated.
  if (!(ms > 0.0)) return 0;
  if (ms >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(ms);
}

// Buffered reading that returns one line without its "\n" or trailing "\r". A last line without a
// newline is returned at end of stream. A read error records error_ and drops the partial line,
// and a line that is not UTF-8 also ends reading with error_ set.
bool LineReader::next(std::string& line) {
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

bool LineReader::finish(std::string& line) {
  // An empty fragment at the end of the stream is not a line; empty lines ended by "\n" are still
  // returned.
  if (line.empty()) return false;
  if (line.back() == '\r') line.pop_back();
  return check(line);
}

bool LineReader::check(const std::string& line) {
  if (text::is_valid_utf8(line)) return true;
  error_ = "вывод FFmpeg не является текстом UTF-8";
  return false;
}

}  // namespace velko::exporting
