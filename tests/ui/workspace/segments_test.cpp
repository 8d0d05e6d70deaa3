/*
 * Tests the segment list a workspace edits, built from three helpers: `seg` makes bare segments,
 * `list_of` makes lists whose segments are told apart by their starts, and `order` reads those
 * starts back as numbers. One group of tests checks `apply_segment_action` and the direct list
 * operations, which keep at least one segment and a valid selection. Others check how a new
 * segment's start, a segment's end and the exported ranges are worked out from the media duration
 * and frame rate. The rest check the header, toolbar and chip texts and the one-row layout
 * threshold.
 */
#include "ui/workspace/segments.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "media/player.hpp"

namespace velko::ui {
namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Only `start_ms` and `end_ms` are set and the rest keep `Segment`'s defaults; an omitted end
// stays `nullopt`, which `effective_end` reads as the video's duration.
Segment seg(std::uint64_t start, std::optional<std::uint64_t> end = std::nullopt) {
  Segment s;
  s.start_ms = start;
  s.end_ms = end;
  return s;
}

// Segments told apart by their starts: 1000, 2000, 3000 ...
SegmentList list_of(std::size_t n, std::size_t selected) {
  SegmentList l;
  // A new `SegmentList` already holds one default segment, so without this clear every list would
  // carry an extra segment in front.
  l.segments.clear();
  // Segment `i` starts at `(i + 1) * 1000`; for example, `n = 3` gives starts 1000, 2000 and 3000.
  for (std::size_t i = 0; i < n; ++i) l.segments.push_back(seg((i + 1) * 1000));
  l.selected = selected;
  return l;
}

// Maps each segment back to its number from its start, so starts 1000, 3000, 2000 read as {1, 3,
// 2} and the cases can state reorderings compactly.
std::vector<std::uint64_t> order(const SegmentList& l) {
  std::vector<std::uint64_t> o;
  for (const Segment& s : l.segments) o.push_back(s.start_ms / 1000);
  return o;
}

TEST(SegmentList, ANewListHoldsOneWholeVideoSegment) {
  const SegmentList l;
  ASSERT_EQ(l.segments.size(), 1u);
  EXPECT_EQ(l.segments[0], Segment{});
  EXPECT_EQ(l.selected, 0u);
}

TEST(SegmentList, EveryOperationKeepsTheListNonEmptyAndTheSelectionValid) {
  // Extreme offsets check that moving saturates instead of overflowing: index 2 moved by `kMin`
  // lands at 0, giving {3, 1, 2, 4}.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    std::size_t n, selected;
    SegmentAction action;
    std::vector<std::uint64_t> want_order;
    std::size_t want_selected;
  };
  // Each case sets the size, the selection, the action, the expected order and the expected
  // selection. A stale selection of 9 in three segments acts on the last one: remove leaves {1, 2}
  // with 1 selected, and a move earlier gives {1, 3, 2}.
  const Case cases[] = {
      {"move first later", 3, 0, SegmentAction::move_selected(+1), {2, 1, 3}, 1},
      {"move it later again", 3, 1, SegmentAction::move_selected(+1), {1, 3, 2}, 2},
      {"move last later: nothing", 3, 2, SegmentAction::move_selected(+1), {1, 2, 3}, 2},
      {"move first earlier: nothing", 3, 0, SegmentAction::move_selected(-1), {1, 2, 3}, 0},
      {"move last earlier", 3, 2, SegmentAction::move_selected(-1), {1, 3, 2}, 1},
      {"move far later caps at the end", 4, 1, SegmentAction::move_selected(kMax), {1, 3, 4, 2}, 3},
      {"move far earlier saturates at 0", 4, 2, SegmentAction::move_selected(kMin), {3, 1, 2, 4}, 0},
      {"move the only one", 1, 0, SegmentAction::move_selected(+1), {1}, 0},
      {"remove the last selected", 3, 2, SegmentAction::remove_selected(), {1, 2}, 1},
      {"remove the first selected", 3, 0, SegmentAction::remove_selected(), {2, 3}, 0},
      {"remove the middle", 3, 1, SegmentAction::remove_selected(), {1, 3}, 1},
      {"remove the only one: nothing", 1, 0, SegmentAction::remove_selected(), {1}, 0},
      {"select", 3, 0, SegmentAction::select(2), {1, 2, 3}, 2},
      {"select past the end caps", 3, 0, SegmentAction::select(99), {1, 2, 3}, 2},
      {"add appends and selects", 2, 0, SegmentAction::add(7000), {1, 2, 7}, 2},
      {"none", 2, 1, SegmentAction{}, {1, 2}, 1},
      // A selection out of range (never made by these operations) is not trusted.
      {"remove with a stale selection", 3, 9, SegmentAction::remove_selected(), {1, 2}, 1},
      {"move with a stale selection", 3, 9, SegmentAction::move_selected(-1), {1, 3, 2}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh list for each case, so no case sees another case's changes.
    SegmentList l = list_of(c.n, c.selected);
    apply_segment_action(l, c.action);
    EXPECT_EQ(order(l), c.want_order);
    EXPECT_EQ(l.selected, c.want_selected);
  }
  // The list operations on an empty list (never held by the program) stay in range.
  SegmentList empty;
  // Forces the empty state, which the default constructor never yields; none of these calls may
  // index out of range, and the selection must stay 0.
  empty.segments.clear();
  move_selected_segment(empty, 1);
  remove_selected_segment(empty);
  apply_segment_action(empty, SegmentAction::select(3));
  EXPECT_EQ(empty.selected, 0u);
}

TEST(SegmentList, AMovedSegmentKeepsItsPendingTexts) {
  SegmentList l = list_of(2, 0);
  l.segments[0].start_text = "00:00:0";
  l.segments[0].end_error = "Конец: должен быть позже начала.";
  // Copied before the move so the whole segment, pending start text and end error included, can be
  // compared at its new index.
  const Segment moved = l.segments[0];
  move_selected_segment(l, +1);
  EXPECT_EQ(l.segments[1], moved);
}

TEST(AddPosition, IsTheStartMarkUnlessThePositionReachedTheDuration) {
  // Builds a `MediaInfo` with only the duration and the frame rate set, the two inputs the start
  // depends on.
  const auto add_position = [](std::uint64_t position, std::optional<std::uint64_t> duration,
                               std::optional<double> rate = std::nullopt) {
    media::MediaInfo m;
    m.duration_ms = duration;
    m.frame_rate = rate;
    return media::new_segment_start_ms(m, position);
  };
  EXPECT_EQ(add_position(30000, 60000), 30000u);
  EXPECT_EQ(add_position(59999, 60000), 59999u);
  // A position at or past the duration wraps the new segment to 0, while an unknown duration keeps
  // the position as it is.
  EXPECT_EQ(add_position(60000, 60000), 0u);
  EXPECT_EQ(add_position(70000, 60000), 0u);
  EXPECT_EQ(add_position(70000, std::nullopt), 70000u);
  EXPECT_EQ(add_position(0, 0), 0u);
  // With a frame rate, the start of the frame on screen, as "Поставить начало" takes it.
  EXPECT_EQ(add_position(1733, 2000, 10.0), 1700u);
  EXPECT_EQ(add_position(1999, 2000, 10.0), 1900u);
  EXPECT_EQ(add_position(2000, 2000, 10.0), 0u);
  // At 25 fps a frame lasts 40 ms: 1234 / 40 = 30.85, which floors to frame 30, and 30 × 40 =
  // 1200.
  EXPECT_EQ(add_position(1234, std::nullopt, 25.0), 1200u);
  EXPECT_EQ(add_segment_hover(add_position(60000, 60000)), "Добавить отрезок. Новый отрезок начнётся с 00:00:00.000");
  // 3723004 ms is 1 h, 2 min, 3 s and 4 ms, which shows as `01:02:03.004`.
  EXPECT_EQ(add_segment_hover(3723004), "Добавить отрезок. Новый отрезок начнётся с 01:02:03.004");
}

TEST(EffectiveEnd, TheSmallerOfEndAndDuration) {
  EXPECT_EQ(effective_end(seg(0, 90000), 60000), 60000u);
  EXPECT_EQ(effective_end(seg(0, 30000), 60000), 30000u);
  EXPECT_EQ(effective_end(seg(0, 30000), std::nullopt), 30000u);
  EXPECT_EQ(effective_end(seg(0), 60000), 60000u);
  // With neither an end nor a duration there is nothing to fall back on, so the result is
  // `nullopt`.
  EXPECT_EQ(effective_end(seg(0), std::nullopt), std::nullopt);
}

TEST(SegmentsToRanges, PendingTextsWinAndAnyBadSegmentGivesNothing) {
  auto with_texts = [](Segment s, std::optional<std::string> st, std::optional<std::string> et) {
    s.start_text = std::move(st);
    s.end_text = std::move(et);
    return s;
  };
  Segment with_errors = seg(1000, 2000);
  // The range 1000–2000 is valid, and the error text must not make it fail.
  with_errors.start_error = "Начало: должно быть раньше конца.";  // stored errors are not consulted
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    std::optional<std::uint64_t> duration;
    std::optional<Ranges> want;
  };
  // `Ranges{}` (nothing to export) differs from `nullopt` (failure). An empty list succeeds even
  // without a duration, but a single open-ended segment without a duration fails. An end may equal
  // the duration but not pass it, and a start must be below its end.
  const Case cases[] = {
      {"empty list, no duration", {}, std::nullopt, Ranges{}},
      {"empty list with duration", {}, 60000, Ranges{}},
      {"one segment, no duration", {seg(0)}, std::nullopt, std::nullopt},
      {"absent end is the duration", {seg(0)}, 60000, Ranges{{0, 60000}}},
      {"end equal to the duration", {seg(5000, 60000)}, 60000, Ranges{{5000, 60000}}},
      {"end past the duration", {seg(5000, 60001)}, 60000, std::nullopt},
      {"start past the duration", {seg(60001)}, 60000, std::nullopt},
      {"start equal to end", {seg(5000, 5000)}, 60000, std::nullopt},
      {"start after end", {seg(6000, 5000)}, 60000, std::nullopt},
      {"pending start wins", {with_texts(seg(5000), "00:00:10.000", std::nullopt)}, 60000, Ranges{{10000, 60000}}},
      {"pending start, trimmed", {with_texts(seg(5000), " 00:00:10.000 ", std::nullopt)}, 60000,
       Ranges{{10000, 60000}}},
      {"pending end wins", {with_texts(seg(0, 50000), std::nullopt, "00:00:20.000")}, 60000, Ranges{{0, 20000}}},
      {"pending end 1:00 does not parse", {with_texts(seg(0), std::nullopt, "1:00")}, 60000, std::nullopt},
      {"pending start that does not parse", {with_texts(seg(0), "12:3", std::nullopt)}, 60000, std::nullopt},
      {"pending text makes a bad range", {with_texts(seg(0, 10000), "00:00:20.000", std::nullopt)}, 60000,
       std::nullopt},
      {"stored errors do not matter", {with_errors}, 60000, Ranges{{1000, 2000}}},
      {"list order is kept", {seg(30000, 40000), seg(0, 10000)}, 60000, Ranges{{30000, 40000}, {0, 10000}}},
      {"one bad segment spoils all", {seg(0, 10000), seg(20000, 20000), seg(30000)}, 60000, std::nullopt},
      {"duration 0", {seg(0)}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(segments_to_ranges(c.segments, c.duration), c.want);
  }
}

TEST(SegmentListTexts, HeaderSubtitleAndDescription) {
  struct Case {
    std::size_t count, selected;
    const char *subtitle, *description;
  };
  // Subtitle and description take the one-based selection capped at the count; a count of 0 is
  // shown as one segment.
  const Case cases[] = {
      {1, 0, "1", "Всего 1 отрезок, он выбран"},
      {3, 1, "2 из 3", "Выбран отрезок 2 из 3"},
      {3, 2, "3 из 3", "Выбран отрезок 3 из 3"},
      {3, 7, "3 из 3", "Выбран отрезок 3 из 3"},  // capped at the count
      {0, 0, "1", "Всего 1 отрезок, он выбран"},  // counted as at least one
  };
  for (const Case& c : cases) {
    const SegmentHeaderTexts t = segment_header_texts(c.count, c.selected);
    EXPECT_EQ(t.subtitle, c.subtitle);
    EXPECT_EQ(t.description, c.description);
    // The hover is always the description followed by the same fixed sentence about export order.
    EXPECT_EQ(t.hover, std::string(c.description) + ". Порядок отрезков совпадает с порядком экспорта");
  }
}

TEST(SegmentListTexts, ToolbarTextsAndEnables) {
  struct Want {
    const char* icon;
    const char* text;
    bool enabled;
  };
  struct Case {
    std::size_t count, selected;
    Want remove, later, earlier;
  };
  // Buttons come in the order remove, later, earlier; a disabled button's text gives the reason it
  // cannot act.
  const Case cases[] = {
      {1, 0,
       {"x", "Последний отрезок нельзя удалить", false},
       {"player-track-next-filled", "Отрезок уже последний", false},
       {"player-track-prev-filled", "Отрезок уже первый", false}},
      {3, 0,
       {"x", "Удалить текущий отрезок", true},
       {"player-track-next-filled", "Переместить позже в списке", true},
       {"player-track-prev-filled", "Отрезок уже первый", false}},
      {3, 2,
       {"x", "Удалить текущий отрезок", true},
       {"player-track-next-filled", "Отрезок уже последний", false},
       {"player-track-prev-filled", "Переместить раньше в списке", true}},
  };
  for (const Case& c : cases) {
    const auto b = segment_toolbar_buttons(c.count, c.selected);
    ASSERT_EQ(b.size(), 3u);
    const Want* want[] = {&c.remove, &c.later, &c.earlier};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(want[i]->text);
      EXPECT_STREQ(b[i].icon, want[i]->icon);
      EXPECT_EQ(b[i].text, want[i]->text);
      EXPECT_EQ(b[i].enabled, want[i]->enabled);
    }
    // The actions and the danger flag stay the same whether a button is enabled or not; every case
    // checks them.
    EXPECT_EQ(b[0].action, SegmentAction::remove_selected());
    EXPECT_TRUE(b[0].danger);
    EXPECT_EQ(b[1].action, SegmentAction::move_selected(+1));
    EXPECT_EQ(b[2].action, SegmentAction::move_selected(-1));
  }
}

TEST(SegmentListTexts, ChipTexts) {
  struct Case {
    Segment s;
    std::optional<std::uint64_t> duration;
    const char *range, *length;
  };
  // The range shows the effective end: 90000 capped at 60000 gives a length of 58500. A start past
  // the effective end, as in 70000 against 60000, makes the length `неизвестна`.
  const Case cases[] = {
      {seg(0), 60000, "00:00:00.000 — 00:01:00.000", "00:01:00.000"},
      {seg(0), std::nullopt, "00:00:00.000 — конец видео", "неизвестна"},
      {seg(1500, 90000), 60000, "00:00:01.500 — 00:01:00.000", "00:00:58.500"},
      {seg(1500, 90000), std::nullopt, "00:00:01.500 — 00:01:30.000", "00:01:28.500"},
      {seg(70000), 60000, "00:01:10.000 — 00:01:00.000", "неизвестна"},
      {seg(5000, 5000), 60000, "00:00:05.000 — 00:00:05.000", "00:00:00.000"},
  };
  for (const Case& c : cases) {
    // Index 1 of 3 shows as the one-based "2" in the number, the hover and the accessible text.
    const SegmentChipTexts t = segment_chip_texts(c.s, 1, 3, c.duration);
    EXPECT_EQ(t.number, "2");
    EXPECT_EQ(t.range, c.range);
    EXPECT_EQ(t.length, c.length);
    EXPECT_EQ(t.hover, std::string("Отрезок 2 из 3\n") + c.range + "\nДлительность: " + c.length +
                           "\nОткрыть для правки");
    EXPECT_EQ(t.access, std::string("Отрезок 2 из 3. ") + c.range + ". Длительность " + c.length + ".");
  }
}

TEST(SegmentListLayout, OneRowFrom340Points) {
  // The threshold is inclusive: exactly 340 gives one row, and anything below it does not.
  EXPECT_TRUE(segment_list_one_row(340.0f));
  EXPECT_FALSE(segment_list_one_row(339.9f));
}

}  // namespace
}  // namespace velko::ui
