#include "ui/workspace/timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velko::ui {
namespace {

using K = Shape::Kind;
const Palette kDark = Palette::for_theme(settings::Theme::Dark);

std::vector<Shape> of_kind(const std::vector<Shape>& all, K kind) {
  std::vector<Shape> out;
  for (const Shape& s : all)
    if (s.kind == kind) out.push_back(s);
  return out;
}

TEST(TimelineGeometry, TrackAndPositions) {
  // R from (100, 50) to (600, 82): the track keeps 8 points free at either side.
  const TimelineTrack t = timeline_track(ImVec2(100, 50), ImVec2(600, 82), 1.0f);
  EXPECT_EQ(t.left, 108);
  EXPECT_EQ(t.width, 484);
  EXPECT_EQ(t.top, 66);
  EXPECT_EQ(t.bottom, 74);
  EXPECT_EQ(timeline_x(t, 0, 60000), 108);
  EXPECT_EQ(timeline_x(t, 30000, 60000), 108 + 242);
  EXPECT_EQ(timeline_x(t, 60000, 60000), 592);
  EXPECT_EQ(timeline_x(t, 90000, 60000), 592);  // capped at d
  EXPECT_EQ(timeline_x(t, 5000, 0), 108);       // d = 0: the left edge
  // Huge values keep their ratio in double precision.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(timeline_x(t, big / 2, big), 108 + 242);

  // Narrower than 18 points: a 2-point track centred in R.
  const TimelineTrack n = timeline_track(ImVec2(0, 0), ImVec2(12, 32), 1.0f);
  EXPECT_EQ(n.width, 2);
  EXPECT_EQ(n.left, 5);
  // At 1.5 pixels per point every length scales.
  const TimelineTrack s = timeline_track(ImVec2(0, 0), ImVec2(300, 48), 1.5f);
  EXPECT_EQ(s.left, 12);
  EXPECT_EQ(s.width, 276);
  EXPECT_EQ(s.bottom - s.top, 12);
}

TEST(TimelineGeometry, TicksAtTheBreakpoint) {
  EXPECT_EQ(timeline_intervals(460.0f), 20);
  EXPECT_EQ(timeline_intervals(459.9f), 10);
  TimelineState st;
  st.duration_ms = 60000;
  struct Case {
    float r_width;
    std::size_t ticks;
  };
  for (const Case c : {Case{476.0f, 21}, Case{475.9f, 11}}) {
    const auto lines = of_kind(timeline_shapes(ImVec2(0, 0), ImVec2(c.r_width, 32), 1.0f, kDark, st), K::Line);
    // The playhead is the only other line without a segment.
    ASSERT_EQ(lines.size(), c.ticks + 1) << c.r_width;
    const float W = c.r_width - 16;
    const int n = static_cast<int>(c.ticks) - 1;
    for (int i = 0; i <= n; ++i) {
      const Shape& tick = lines[static_cast<std::size_t>(i)];
      const bool long_tick = i % 5 == 0;
      EXPECT_FLOAT_EQ(tick.a.x, 8 + i * W / n);
      EXPECT_EQ(tick.b.y, 16 - 3);  // ends 3 points above the track
      EXPECT_EQ(tick.b.y - tick.a.y, long_tick ? 8 : 4);
      EXPECT_EQ(tick.colour, long_tick ? kDark[8] : kDark[5]);
      EXPECT_EQ(tick.thickness, 1);
    }
  }
}

TEST(TimelineGeometry, BandBracketsSerifsAndPlayhead) {
  // R 0..516 × 0..32: L = 8, W = 500, T = 16, B = 24; d = 100000 so 1 ms = 0.005 points.
  TimelineState st;
  st.duration_ms = 100000;
  st.position_ms = 40000;
  Segment seg;
  seg.start_ms = 20000;  // x 108
  seg.end_ms = 60000;    // x 308
  st.segment = seg;
  const auto shapes = timeline_shapes(ImVec2(0, 0), ImVec2(516, 32), 1.0f, kDark, st);
  const auto rects = of_kind(shapes, K::FilledRect);
  ASSERT_EQ(rects.size(), 3u);  // track, played part, band
  EXPECT_EQ(rects[0], (Shape{K::FilledRect, ImVec2(8, 16), ImVec2(508, 24), 4, 0, kDark[2]}));
  EXPECT_EQ(rects[1], (Shape{K::FilledRect, ImVec2(8, 16), ImVec2(208, 24), 4, 0, kDark[5]}));
  EXPECT_EQ(rects[2], (Shape{K::FilledRect, ImVec2(108, 16), ImVec2(308, 24), 2, 0, band_colour(kDark[9])}));
  // #FFAB65FF × 0.22 + 0.5, truncated: 56, 38, 22, 56.
  EXPECT_EQ(band_colour(kDark[9]), (Rgba{56, 38, 22, 56}));
  EXPECT_EQ(band_colour(Rgba{0, 0, 0, 0}), (Rgba{0, 0, 0, 0}));

  const auto lines = of_kind(shapes, K::Line);
  // 21 ticks, two brackets, four serifs, the playhead.
  ASSERT_EQ(lines.size(), 21u + 2 + 4 + 1);
  const Shape* br = &lines[21];
  EXPECT_EQ(br[0], (Shape{K::Line, ImVec2(108, 14), ImVec2(108, 26), 0, 1.5f, kDark[9]}));
  EXPECT_EQ(br[1], (Shape{K::Line, ImVec2(308, 14), ImVec2(308, 26), 0, 1.5f, kDark[9]}));
  EXPECT_EQ(br[2], (Shape{K::Line, ImVec2(108, 14), ImVec2(112, 14), 0, 1.5f, kDark[9]}));
  EXPECT_EQ(br[3], (Shape{K::Line, ImVec2(308, 14), ImVec2(304, 14), 0, 1.5f, kDark[9]}));
  EXPECT_EQ(br[4], (Shape{K::Line, ImVec2(108, 26), ImVec2(112, 26), 0, 1.5f, kDark[9]}));
  EXPECT_EQ(br[5], (Shape{K::Line, ImVec2(308, 26), ImVec2(304, 26), 0, 1.5f, kDark[9]}));
  EXPECT_EQ(lines.back(), (Shape{K::Line, ImVec2(208, 7), ImVec2(208, 27), 0, 1.5f, kDark[6]}));
  const auto circles = of_kind(shapes, K::FilledCircle);
  ASSERT_EQ(circles.size(), 1u);
  EXPECT_EQ(circles[0].a.x, 208);
  EXPECT_EQ(circles[0].a.y, 7);
  EXPECT_EQ(circles[0].radius, 3);
  EXPECT_TRUE(of_kind(shapes, K::Outline).empty());

  // A band 2 points wide (400 ms): each serif is as long as the band.
  seg.start_ms = 20000;
  seg.end_ms = 20400;
  st.segment = seg;
  auto narrow = of_kind(timeline_shapes(ImVec2(0, 0), ImVec2(516, 32), 1.0f, kDark, st), K::Line);
  EXPECT_FLOAT_EQ(narrow[23].b.x - narrow[23].a.x, 2);
  EXPECT_FLOAT_EQ(narrow[24].a.x - narrow[24].b.x, 2);

  // No end: the band reaches the track's right end.
  seg.end_ms.reset();
  st.segment = seg;
  EXPECT_EQ(of_kind(timeline_shapes(ImVec2(0, 0), ImVec2(516, 32), 1.0f, kDark, st), K::FilledRect)[2].b.x, 508);

  // Start and end on the same x: no band, no brackets.
  seg.start_ms = 20000;
  seg.end_ms = 20000;
  st.segment = seg;
  const auto same = timeline_shapes(ImVec2(0, 0), ImVec2(516, 32), 1.0f, kDark, st);
  EXPECT_EQ(of_kind(same, K::FilledRect).size(), 2u);
  EXPECT_EQ(of_kind(same, K::Line).size(), 22u);

  // Pending texts are not shown: the band follows the stored bounds.
  seg.start_ms = 20000;
  seg.end_ms = 60000;
  seg.start_text = "00:00:50.000";
  st.segment = seg;
  EXPECT_EQ(of_kind(timeline_shapes(ImVec2(0, 0), ImVec2(516, 32), 1.0f, kDark, st), K::FilledRect)[2].a.x, 108);

  // Focus: an outline inside R.
  st.focused = true;
  const auto focus = of_kind(timeline_shapes(ImVec2(0, 0), ImVec2(516, 32), 1.0f, kDark, st), K::Outline);
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0], (Shape{K::Outline, ImVec2(0.5f, 0.5f), ImVec2(515.5f, 31.5f), 4, 1, kDark[9]}));
}

TEST(TimelineGeometry, WithoutADurationOnlyTheTrack) {
  for (std::optional<std::uint64_t> d : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}}) {
    TimelineState st;
    st.duration_ms = d;
    st.position_ms = 5000;
    st.segment = Segment{};
    st.focused = true;
    const auto shapes = timeline_shapes(ImVec2(0, 0), ImVec2(516, 32), 1.0f, kDark, st);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].colour, kDark[2]);
  }
  // A position beyond the duration stops the playhead and the played part at the right end.
  TimelineState st;
  st.duration_ms = 1000;
  st.position_ms = 5000;
  const auto shapes = timeline_shapes(ImVec2(0, 0), ImVec2(516, 32), 1.0f, kDark, st);
  EXPECT_EQ(of_kind(shapes, K::FilledRect)[1].b.x, 508);
  EXPECT_EQ(of_kind(shapes, K::FilledCircle)[0].a.x, 508);
}

TEST(TimelineSeek, KeysPointerAndPrecedence) {
  EXPECT_EQ(key_seek(400, 60000, -1), 0u);
  EXPECT_EQ(key_seek(5000, 60000, -1), 4000u);
  EXPECT_EQ(key_seek(60000 - 300, 60000, +1), 60000u);
  EXPECT_EQ(key_seek(5000, 60000, +1), 6000u);
  EXPECT_EQ(key_seek(90000, 60000, -1), 59000u);  // from the capped position
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(key_seek(big - 10, big, +1), big);  // the sum saturates

  const TimelineTrack t = timeline_track(ImVec2(0, 0), ImVec2(516, 32), 1.0f);  // L 8, W 500
  struct Case {
    float x;
    std::uint64_t d, want;
  };
  const Case cases[] = {
      {8, 60000, 0},          {3, 60000, 0},          // the left margin
      {508, 60000, 60000},    {515, 60000, 60000},    // the right margin
      {258, 60000, 30000},    {8.5f, 60001, 60},      // 0.001 × 60001 = 60.001
      {258, 1, 1},            {258, 3, 2},            // 0.5 and 1.5: halves away from zero
      {-1e30f, 60000, 0},     {1e30f, 60000, 60000},
      {std::numeric_limits<float>::quiet_NaN(), 60000, 0},
      {508, big, big},        // d × 1 stays in range
  };
  for (const Case& c : cases) EXPECT_EQ(pointer_seek(t, c.x, c.d), c.want) << c.x;

  TimelineState st;
  st.position_ms = 5000;
  st.duration_ms = 60000;
  EXPECT_EQ(timeline_seek(t, st, TimelineInput{+1, std::nullopt}), 6000u);
  EXPECT_EQ(timeline_seek(t, st, TimelineInput{-1, std::nullopt}), 4000u);
  EXPECT_EQ(timeline_seek(t, st, TimelineInput{+1, 258.0f}), 30000u);  // the pointer wins
  EXPECT_EQ(timeline_seek(t, st, TimelineInput{0, std::nullopt}), std::nullopt);
  st.duration_ms = 0;
  EXPECT_EQ(timeline_seek(t, st, TimelineInput{+1, 258.0f}), std::nullopt);
  st.duration_ms.reset();
  EXPECT_EQ(timeline_seek(t, st, TimelineInput{+1, 258.0f}), std::nullopt);
}

}  // namespace
}  // namespace velko::ui
