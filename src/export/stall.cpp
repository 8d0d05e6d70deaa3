#include "export/stall.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "export/scratch.hpp"

namespace velko::exporting {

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

bool ProgressMarks::changed_by(std::string_view line) {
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

StallWatch::StallWatch(const StallRule& rule, std::chrono::steady_clock::time_point started, const RunOutput& output,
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

void StallWatch::progressed() {
  const auto now = rule_.clock->now();
  std::lock_guard lk(m_);
  last_change_ = now;
}

bool StallWatch::stop() {
  {
    std::lock_guard lk(m_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  return fired_;
}

void StallWatch::note_processor(TimePoint now, std::optional<std::chrono::nanoseconds> used) {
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
}

std::optional<Stillness> StallWatch::verdict(TimePoint now) const {
  if (now >= long_deadline()) return Stillness{rule_.after, false};
  if (now >= short_deadline()) return Stillness{rule_.idle_after, true};
  return std::nullopt;
}

void StallWatch::watch() {
  // The output and the processor are looked at every eighth of the short
  // time: a change counts from when it is seen, so a stall is never
  // declared early and at most an eighth late (the short rule: 25 to 28 s
  // after ffmpeg's last work).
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
      // Both are taken at every look, so that work done just before ffmpeg
      // stopped counts from the look that first sees it, as the output does.
      note_processor(now, used);
      if (seen != mark_) {
        mark_ = seen;
        last_change_ = std::max(last_change_, now);
        continue;
      }
      if (auto stillness = verdict(now)) {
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

}  // namespace velko::exporting
