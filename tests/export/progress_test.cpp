// The progress parser and the mappings that put several runs on one bar.
#include <gtest/gtest.h>

#include <cmath>

#include "export/process.hpp"

namespace velko::exporting {
namespace {

// Feeds the lines in order through one state and keeps the last update returned; lines that
// produce none leave it unchanged.
std::optional<ProgressUpdate> feed(ProgressState& st, std::initializer_list<std::string_view> lines,
                                   std::uint64_t total) {
  std::optional<ProgressUpdate> last;
  for (auto l : lines)
    if (auto u = parse_progress_line(st, l, total)) last = u;
  return last;
}

// 30,000,000 µs of a 60,000 ms total is 0.5. The 30 s still to encode at 2x speed leave 15 s, and
// frame=750 is kept as the highest frame seen.
TEST(ProgressParse, HalfwayAtDoubleSpeedLeavesFifteenSeconds) {
  ProgressState st;
  auto u = feed(st, {"frame=750", "out_time_us=30000000", "speed=2.00x", "progress=continue"}, 60000);
  ASSERT_TRUE(u);
  EXPECT_FLOAT_EQ(u->progress, 0.5f);
  ASSERT_TRUE(u->remaining);
  EXPECT_EQ(u->remaining->secs, 15u);
  EXPECT_EQ(u->remaining->nanos, 0u);
  EXPECT_EQ(st.max_frame, 750u);
}

TEST(ProgressParse, BlockCases) {
  struct Case {
    const char* what;
    std::vector<std::string_view> lines;
    std::uint64_t total;
    float progress;
    bool remaining;
  };
  // Each case starts from a fresh state and ends on a progress line. The fraction is capped at
  // 0.99 even on progress=end. A remaining time needs a positive speed and at least a second of
  // out_time: 999999 µs of 10 s gives 0.0999999 with none. Keys match case-sensitively after
  // trimming blanks, while the speed suffix accepts X and an inner blank.
  std::vector<Case> cases = {
      {"no out_time repeats the previous fraction", {"speed=1x", "progress=continue"}, 60000, 0.0f, false},
      {"speed N/A: fraction without time", {"out_time_us=6000000", "speed=N/A", "progress=continue"}, 60000, 0.1f,
       false},
      {"total 0 keeps 0", {"out_time_us=6000000", "speed=1x", "progress=continue"}, 0, 0.0f, false},
      {"beyond the total: 0.99", {"out_time_us=90000000", "speed=1x", "progress=continue"}, 60000, 0.99f, false},
      {"under a second: no time", {"out_time_us=999999", "speed=1x", "progress=continue"}, 10000, 0.0999999f, false},
      {"exactly a second: time", {"out_time_us=1000000", "speed=1x", "progress=continue"}, 10000, 0.1f, true},
      {"end never exceeds 0.99", {"out_time_us=60000000", "speed=1x", "progress=end"}, 60000, 0.99f, false},
      {"blanks around key and value", {"  out_time_us =  6000000 ", " speed = 1.5x ", "progress = continue"}, 60000,
       0.1f, true},
      {"speed with upper X and inner blank", {"out_time_us=6000000", "speed=2 X", "progress=continue"}, 60000, 0.1f,
       true},
      {"zero speed ignored", {"out_time_us=6000000", "speed=0x", "progress=continue"}, 60000, 0.1f, false},
      {"negative out_time ignored", {"out_time_us=-5", "progress=continue"}, 60000, 0.0f, false},
      {"key in other case ignored", {"Out_time_us=30000000", "progress=continue"}, 60000, 0.0f, false},
      {"line without = ignored", {"out_time_us 30000000", "progress=continue"}, 60000, 0.0f, false},
  };
  for (const auto& c : cases) {
    ProgressState st;
    std::optional<ProgressUpdate> u;
    for (auto l : c.lines)
      if (auto x = parse_progress_line(st, l, c.total)) u = x;
    ASSERT_TRUE(u) << c.what;
    EXPECT_NEAR(u->progress, c.progress, 1e-6) << c.what;
    EXPECT_EQ(u->remaining.has_value(), c.remaining) << c.what;
  }
}

TEST(ProgressParse, FractionNeverGoesBack) {
  ProgressState st;
  // 50 s of 60 s gives about 0.833. The later 10 s block repeats that value instead of going back,
  // and 90 s, then a lower end block, both stay at the 0.99 cap.
  auto a = feed(st, {"out_time_us=50000000", "progress=continue"}, 60000);
  auto b = feed(st, {"out_time_us=10000000", "progress=continue"}, 60000);
  ASSERT_TRUE(a && b);
  EXPECT_FLOAT_EQ(b->progress, a->progress);
  auto c = feed(st, {"out_time_us=90000000", "progress=continue"}, 60000);
  auto d = feed(st, {"out_time_us=20000000", "progress=end"}, 60000);
  EXPECT_FLOAT_EQ(c->progress, 0.99f);
  EXPECT_FLOAT_EQ(d->progress, 0.99f);
}

TEST(ProgressParse, OtherProgressValueGivesNoUpdateButClearsTheBlock) {
  ProgressState st;
  // A progress value other than continue or end returns nothing, yet it still clears out_time and
  // speed, so the next bare continue block reports 0 with no time.
  EXPECT_FALSE(feed(st, {"out_time_us=30000000", "speed=1x", "progress=paused"}, 60000));
  EXPECT_FALSE(st.out_time_us);
  EXPECT_FALSE(st.speed);
  auto u = feed(st, {"progress=continue"}, 60000);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->progress, 0.0f);
  EXPECT_FALSE(u->remaining);
}

TEST(ProgressParse, FrameValues) {
  struct Case {
    std::string_view value;
    std::uint64_t max_frame;
  };
  // A frame value counts only as decimal digits, with an optional leading plus, that fit in 64
  // bits; any other value leaves max_frame at 0. Frame lines themselves return no update.
  for (auto c : std::vector<Case>{{"+7", 7},
                                  {"7", 7},
                                  {"-1", 0},
                                  {"7.5", 0},
                                  {"18446744073709551615", UINT64_MAX},
                                  {"18446744073709551616", 0},
                                  {"", 0},
                                  {"+", 0},
                                  {"N/A", 0}}) {
    ProgressState st;
    std::string line = "frame=" + std::string(c.value);
    EXPECT_FALSE(parse_progress_line(st, line, 1000));
    EXPECT_EQ(st.max_frame, c.max_frame) << c.value;
  }
  ProgressState st;
  // A smaller frame seen later does not lower the maximum.
  feed(st, {"frame=9", "frame=3"}, 1000);
  EXPECT_EQ(st.max_frame, 9u);
}

TEST(ProgressParse, RemainingTimeRoundsToNanoseconds) {
  ProgressState st;
  // 20 s left at 3x: 6.666666667 s.
  auto u = feed(st, {"out_time_us=10000000", "speed=3x", "progress=continue"}, 30000);
  ASSERT_TRUE(u && u->remaining);
  EXPECT_EQ(u->remaining->secs, 6u);
  // The third of a second rounds up to 666666667 ns.
  EXPECT_EQ(u->remaining->nanos, 666666667u);
}

TEST(ProgressMappingTest, SegmentJoinOfTenTwentyThirtySeconds) {
  const double total = 60000;
  ProgressUpdate start{0.0f, std::nullopt};
  ProgressUpdate end{0.99f, RemainingTime{5, 0}};
  // Segments share [0, 0.95) in proportion to their length within the 60 s total: a part starting
  // at 10 s begins at 10/60 × 0.95 = 0.15833, and one at 30 s begins at 0.475.
  EXPECT_NEAR(ProgressMapping::segment_part(10000, 20000, total).apply(start).progress, 0.15833, 1e-4);
  EXPECT_NEAR(ProgressMapping::segment_part(30000, 30000, total).apply(start).progress, 0.475, 1e-6);
  // At 0.99 the last part reaches 0.475 + 0.99 × 0.475 = 0.945, still under 0.95, and its own
  // remaining time is dropped.
  auto last_part = ProgressMapping::segment_part(30000, 30000, total).apply(end);
  EXPECT_LT(last_part.progress, 0.95f);
  EXPECT_FALSE(last_part.remaining);
  // The concat run maps onto [0.95, 0.99]: 0.95 + 0.99 × 0.04 = 0.9896.
  EXPECT_FLOAT_EQ(ProgressMapping::segment_concat().apply(start).progress, 0.95f);
  EXPECT_NEAR(ProgressMapping::segment_concat().apply(end).progress, 0.9896, 1e-6);
  EXPECT_FALSE(ProgressMapping::segment_concat().apply(end).remaining);
}

TEST(ProgressMappingTest, StreamCopyJoinAndDirect) {
  ProgressUpdate start{0.0f, std::nullopt};
  ProgressUpdate end{0.99f, RemainingTime{5, 0}};
  // For a stream copy, remuxing takes [0, 0.35) by duration: a part starting at 2 s of 4 s begins
  // at 0.175 and reaches 0.175 + 0.99 × 0.175 = 0.34825. The concat then spans [0.35, 0.99], so
  // 0.99 maps to 0.35 + 0.99 × 0.64 = 0.9836.
  EXPECT_NEAR(ProgressMapping::video_remux(2000, 2000, 4000).apply(start).progress, 0.175, 1e-6);
  EXPECT_NEAR(ProgressMapping::video_remux(2000, 2000, 4000).apply(end).progress, 0.34825, 1e-5);
  EXPECT_FALSE(ProgressMapping::video_remux(2000, 2000, 4000).apply(end).remaining);
  EXPECT_FLOAT_EQ(ProgressMapping::video_concat().apply(start).progress, 0.35f);
  EXPECT_NEAR(ProgressMapping::video_concat().apply(end).progress, 0.9836, 1e-6);
  // Direct passes the update through unchanged, remaining time included.
  auto d = ProgressMapping::direct().apply(end);
  EXPECT_FLOAT_EQ(d.progress, 0.99f);
  ASSERT_TRUE(d.remaining);
  EXPECT_EQ(d.remaining->secs, 5u);
}

TEST(TotalDuration, SumsFirstAndOthers) {
  ExportItem a, b, c;
  a.start_ms = 1000, a.end_ms = 3500;
  b.start_ms = 0, b.end_ms = 500;
  c.start_ms = 10, c.end_ms = 20;
  // The first item and all the others are summed: 2500 + 500 + 10 = 3010 ms. With no first item
  // only the others count, and nothing at all gives 0.
  EXPECT_EQ(total_duration_ms(&a, {b, c}), 3010.0);
  EXPECT_EQ(total_duration_ms(nullptr, {b}), 500.0);
  EXPECT_EQ(total_duration_ms(nullptr, {}), 0.0);
  // saturating_ms clamps to the uint64 range, and NaN and negative values give 0.
  EXPECT_EQ(saturating_ms(1e30), UINT64_MAX);
  EXPECT_EQ(saturating_ms(-4), 0u);
  EXPECT_EQ(saturating_ms(NAN), 0u);
  EXPECT_EQ(saturating_ms(3010.0), 3010u);
}

}  // namespace
}  // namespace velko::exporting
