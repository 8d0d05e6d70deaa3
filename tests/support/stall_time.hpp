#pragma once
// A test's own stall rule for the ffmpeg runs it starts, restored when it goes.
#include <chrono>
#include <mutex>

#include "export/process.hpp"

namespace velko::test {

// While alive, ffmpeg runs count as stalled after `after` without progress
// instead of the product's ten minutes, and after `idle_after` without progress
// and without processor work (the product's short rule unless given).
// The export tests: the test ffmpeg now and then deadlocks for good on an
// input-seeking H.264 encode with AAC audio, and the product's rule then tries
// the run once more. A minute is far more than any run of the tiny test clips
// stands still, also under Wine on a loaded machine.
struct ScopedStallTime {
  explicit ScopedStallTime(std::chrono::steady_clock::duration after = std::chrono::minutes(1),
                           std::chrono::steady_clock::duration idle_after = exporting::kIdleStallTime) {
    exporting::StallRule rule;
    rule.after = after;
    rule.idle_after = idle_after;
    exporting::set_stall_rule(rule);
  }
  ~ScopedStallTime() { exporting::set_stall_rule(std::nullopt); }
  ScopedStallTime(const ScopedStallTime&) = delete;
  ScopedStallTime& operator=(const ScopedStallTime&) = delete;
};

// A stall clock that moves only when the test moves it; the watch that
// reads it naps 2 ms at a time and counts its naps.
class FakeStallClock final : public exporting::StallClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lk(m_);
    return t_;
  }
  std::chrono::steady_clock::duration nap(std::chrono::steady_clock::time_point) const override {
    std::lock_guard lk(m_);
    ++naps_;
    return std::chrono::milliseconds(2);
  }
  void advance(std::chrono::steady_clock::duration d) {
    std::lock_guard lk(m_);
    t_ += d;
  }
  void set(std::chrono::steady_clock::time_point t) {
    std::lock_guard lk(m_);
    t_ = t;
  }
  int naps() const {
    std::lock_guard lk(m_);
    return naps_;
  }

 private:
  mutable std::mutex m_;
  std::chrono::steady_clock::time_point t_{};
  mutable int naps_ = 0;
};

}  // namespace velko::test
