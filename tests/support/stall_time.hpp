#pragma once
// A test's own stall rule for the ffmpeg runs it starts, restored when it goes.
#include <chrono>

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

}  // namespace velko::test
