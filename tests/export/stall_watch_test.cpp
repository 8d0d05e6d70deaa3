// The stall watch on a clock of the test's own: when, after ffmpeg's last
// work, the short rule stops a run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "export/stall.hpp"
#include "support/gate.hpp"
#include "support/stall_time.hpp"
#include "support/support.hpp"

namespace velko::exporting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using LookClock = test::FakeStallClock;

// A moment at which ffmpeg works: it writes to its output, uses processor time, or both.
struct Work {
  std::chrono::milliseconds at;
  bool output;
  bool processor;
};

struct StopCase {
  const char* name;
  std::vector<Work> work;
};

// Runs the watch over one ffmpeg's work, moving the clock an eighth of a
// second at a time; the time after the start at which it called the run stalled.
std::optional<std::chrono::milliseconds> stalled_at(const StopCase& c, const fs::path& output) {
  auto clock = std::make_shared<LookClock>();
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  clock->set(start);
  StallRule rule;
  rule.clock = clock;
  std::atomic<std::int64_t> used_ns{0};
  std::atomic<bool> fired{false};
  std::optional<std::chrono::milliseconds> when;
  std::mutex when_m;
  const RunOutput run_output{output};
  StallWatch watch(
      rule, start, run_output, mark_of(run_output), [&] { return std::chrono::nanoseconds(used_ns.load()); },
      [&](Stillness s) {
        EXPECT_EQ(s, (Stillness{kIdleStallTime, true}));
        std::lock_guard lk(when_m);
        when = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start);
        fired = true;
      });
  std::size_t next_work = 0;
  for (auto t = 0ms; t <= 120s && !fired; t += 125ms) {
    const int naps = clock->naps();
    clock->set(start + t);
    // The watch has read the new time and looked, if a look was due, once it napped twice more.
    EXPECT_TRUE(test::eventually([&] { return clock->naps() >= naps + 2 || fired; }, 60000ms)) << t.count();
    for (; next_work < c.work.size() && c.work[next_work].at <= t; ++next_work) {
      if (c.work[next_work].output) std::ofstream(output, std::ios::binary | std::ios::app) << "more";
      if (c.work[next_work].processor) used_ns += std::chrono::nanoseconds(300ms).count();
    }
  }
  watch.stop();
  std::lock_guard lk(when_m);
  return when;
}

// The short rule stops a run that stood still and idle for its time, counted
// from ffmpeg's last work, seen at looks an eighth of that time apart: never
// before it, and at most one look after it, however the work showed.
TEST(StallWatch, TheShortRuleStopsARunOneLookAfterItsTimeAtMost) {
  const auto look = kIdleStallTime / 8;
  const StopCase cases[] = {
      {"output and processor", {{2000ms, true, true}}},
      {"processor alone", {{2000ms, false, true}}},
      {"output alone", {{2000ms, true, false}}},
      {"work over several looks", {{2000ms, true, true}, {5000ms, true, true}, {9000ms, true, true}}},
      {"output, then processor", {{2000ms, true, false}, {4000ms, false, true}}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto stopped = c.work.back().at;
    const auto when = stalled_at(c, dir.path() / "out.mp4");
    ASSERT_TRUE(when) << "never stopped";
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    EXPECT_GE(ms(*when), ms(stopped + kIdleStallTime));
    EXPECT_LE(ms(*when), ms(stopped + kIdleStallTime + look));
  }
}

}  // namespace
}  // namespace velko::exporting
