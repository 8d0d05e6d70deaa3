/*
 * Checks the segment editor's logic without drawing: the bound setters, the per-frame time-field
 * state machine, applying a field's outcome through validation, the shown texts and the layout
 * breakpoints. Expected segments are compared whole, so a stray change to a pending text or error
 * fails a case as surely as a wrong bound. The cases fix the check order: a time past the video's
 * duration is rejected first, then one out of order with the other bound, and a rejection only
 * sets that bound's error.
 */
#include "ui/workspace/segment_editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velko::ui {
namespace {

// An absent end stands for the video's end; pending texts and errors are left empty.
Segment seg(std::uint64_t start, std::optional<std::uint64_t> end = std::nullopt) {
  Segment s;
  s.start_ms = start;
  s.end_ms = end;
  return s;
}

// The exact messages validation must set, compared in full.
const std::string kStartPast = "Начало: время выходит за длительность видео.";
const std::string kStartLate = "Начало: должно быть раньше конца.";
const std::string kEndPast = "Конец: время выходит за длительность видео.";
const std::string kEndEarly = "Конец: должен быть позже начала.";

TEST(SetSegmentBounds, TestsRunInOrderAndOnlyTheErrorChangesOnFailure) {
  struct Case {
    const char* what;
    SegmentBound bound;
    Segment before;
    std::uint64_t value, duration;
    Segment after;
  };
  // Pending segments carry a typed text, and for the start an old error, to show what accepting
  // and rejecting do to them.
  Segment pending_start = seg(1000, 30000);
  pending_start.start_text = "00:00:45.000";
  pending_start.start_error = "old";
  Segment pending_end = seg(1000, 30000);
  pending_end.end_text = "00:01:00.001";
  // Copies a segment and sets one optional string member through a pointer to member, so an
  // expected segment differs from its input only there.
  auto with = [](Segment s, auto field, std::optional<std::string> v) {
    s.*field = std::move(v);
    return s;
  };
  const Case cases[] = {
      {"start accepted", SegmentBound::Start, seg(0, 30000), 10000, 60000, seg(10000, 30000)},
      {"start past the duration comes first", SegmentBound::Start, seg(0, 30000), 60001, 60000,
       with(seg(0, 30000), &Segment::start_error, kStartPast)},
      {"start equal to the end", SegmentBound::Start, seg(0, 30000), 30000, 60000,
       with(seg(0, 30000), &Segment::start_error, kStartLate)},
      {"start at the duration with no end", SegmentBound::Start, seg(0), 60000, 60000,
       with(seg(0), &Segment::start_error, kStartLate)},
      {"start against an end beyond the duration", SegmentBound::Start, seg(0, 90000), 59999, 60000,
       seg(59999, 90000)},
      {"an accepted start clears text and error", SegmentBound::Start, pending_start, 2000, 60000, seg(2000, 30000)},
      {"a rejected start keeps its text", SegmentBound::Start, pending_start, 45000, 60000,
       with(pending_start, &Segment::start_error, kStartLate)},
      {"end accepted", SegmentBound::End, seg(0), 30000, 60000, seg(0, 30000)},
      {"end at the duration is stored as absent", SegmentBound::End, seg(0, 30000), 60000, 60000, seg(0)},
      {"end past the duration", SegmentBound::End, pending_end, 60001, 60000,
       with(pending_end, &Segment::end_error, kEndPast)},
      {"end equal to the start", SegmentBound::End, seg(1000), 1000, 60000,
       with(seg(1000), &Segment::end_error, kEndEarly)},
      {"end before the start", SegmentBound::End, seg(1000), 500, 60000,
       with(seg(1000), &Segment::end_error, kEndEarly)},
      {"an accepted end clears text and error", SegmentBound::End, pending_end, 20000, 60000, seg(1000, 20000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Segment s = c.before;
    // A start is checked against effective_end, so an absent end counts as the duration: seg(0)
    // with start 60000 fails as late, not past, and an end of 90000 on a 60000 video lets 59999
    // through. An end is checked against start_ms alone.
    if (c.bound == SegmentBound::Start)
      set_segment_start(s, c.value, effective_end(s, c.duration), c.duration);
    else
      set_segment_end(s, c.value, s.start_ms, c.duration);
    EXPECT_EQ(s, c.after);
  }
}

TEST(TimeFieldStateMachine, PerFrameEvents) {
  // Each step: the frame's events, then the pending text, error and commit seen after it.
  struct Step {
    TimeFieldEvents ev;
    std::optional<std::string> text, error;
    std::optional<std::uint64_t> committed;
  };
  auto events = [](std::optional<std::string> text, bool lost_focus, bool escape, bool enabled = true) {
    TimeFieldEvents e;
    e.enabled = enabled;
    e.edited_text = std::move(text);
    e.lost_focus = lost_focus;
    e.escape = escape;
    return e;
  };
  auto edit = [&](std::string t) { return events(std::move(t), false, false); };
  const TimeFieldEvents idle = events(std::nullopt, false, false);
  // Enter, Tab or a click elsewhere: the same to the field.
  const TimeFieldEvents blur = events(std::nullopt, true, false);
  const TimeFieldEvents escape_blur = events(std::nullopt, true, true);
  const TimeFieldEvents escape_only = events(std::nullopt, false, true);
  const TimeFieldEvents disabled_edit = events("00:00:01.000", true, false, false);
  // The message starts with the label given to step_time_field, here "Конец".
  const std::string bad = "Конец: введите время в формате HH:MM:SS.mmm.";

  struct Script {
    const char* what;
    std::optional<std::string> text0, error0;
    std::vector<Step> steps;
  };
  const Script scripts[] = {
      {"typing then losing focus commits",
       std::nullopt,
       std::nullopt,
       {{edit("00:00:3"), "00:00:3", std::nullopt, std::nullopt},
        {edit("00:00:30.000"), "00:00:30.000", std::nullopt, std::nullopt},
        {idle, "00:00:30.000", std::nullopt, std::nullopt},
        {blur, "00:00:30.000", std::nullopt, 30000}}},
      {"a bad text shows the error and stays; editing clears the error",
       std::nullopt,
       std::nullopt,
       {{edit("12:3"), "12:3", std::nullopt, std::nullopt},
        {blur, "12:3", bad, std::nullopt},
        {edit("12:34"), "12:34", std::nullopt, std::nullopt}}},
      {"Escape drops the text and the error",
       "12:3",
       bad,
       {{edit("12:39"), "12:39", std::nullopt, std::nullopt}, {escape_blur, std::nullopt, std::nullopt, std::nullopt}}},
      {"Escape without a loss of focus does nothing",
       "12:3",
       std::nullopt,
       {{escape_only, "12:3", std::nullopt, std::nullopt}}},
      {"losing focus with nothing pending does nothing",
       std::nullopt,
       std::nullopt,
       {{blur, std::nullopt, std::nullopt, std::nullopt}}},
      {"edit and loss of focus in one frame commits the new text",
       std::nullopt,
       std::nullopt,
       {{events("00:00:05.000", true, false),
         "00:00:05.000", std::nullopt, 5000}}},
      {"a disabled field ignores everything", "x", bad, {{disabled_edit, "x", bad, std::nullopt}}},
  };
  for (const Script& sc : scripts) {
    SCOPED_TRACE(sc.what);
    // Text and error carry over from step to step within a script, as they would across frames.
    std::optional<std::string> text = sc.text0, error = sc.error0;
    int i = 0;
    for (const Step& st : sc.steps) {
      SCOPED_TRACE(i++);
      const auto committed = step_time_field(text, error, "Конец", st.ev);
      EXPECT_EQ(text, st.text);
      EXPECT_EQ(error, st.error);
      EXPECT_EQ(committed, st.committed);
    }
  }
}

TEST(TimeFieldStateMachine, ACommitIsAppliedThroughValidation) {
  // Typed, committed, rejected by validation: the text stays with the reason.
  Segment s = seg(0, 30000);
  TimeFieldEvents e;
  e.edited_text = "00:00:30.000";
  e.lost_focus = true;
  // The second member marks a pick from the current position; false here, so only the typed value
  // is applied.
  TimeFieldOutcome out{step_time_field(s.start_text, s.start_error, "Начало", e), false};
  apply_bound_outcome(s, SegmentBound::Start, out, 0, 60000);
  EXPECT_EQ(s.start_text, "00:00:30.000");
  // A start equal to the end is rejected, and the typed text stays beside the reason.
  EXPECT_EQ(s.start_error, kStartLate);
  EXPECT_EQ(s.start_ms, 0u);

  // A position pick that validation accepts clears a pending text too.
  apply_bound_outcome(s, SegmentBound::Start, TimeFieldOutcome{std::nullopt, true}, 1000, 60000);
  EXPECT_EQ(s, seg(1000, 30000));

  // A position pick that fails with nothing pending: idle with error.
  apply_bound_outcome(s, SegmentBound::Start, TimeFieldOutcome{std::nullopt, true}, 45000, 60000);
  EXPECT_EQ(s.start_text, std::nullopt);
  EXPECT_EQ(s.start_error, kStartLate);
  EXPECT_EQ(s.start_ms, 1000u);

  // Without a duration nothing is applied.
  Segment t = seg(0, 30000);
  // With no duration even values that would pass are not applied.
  apply_bound_outcome(t, SegmentBound::End, TimeFieldOutcome{10000, true}, 20000, std::nullopt);
  EXPECT_EQ(t, seg(0, 30000));
}

TEST(TimeFieldStateMachine, TypedValueAndPositionInOneFrameApplyInOrder) {
  // The start's end is taken before either: 30000.
  Segment s = seg(0, 30000);
  // Both values are checked against the end of 30000; the typed 10000 is applied, then the pick of
  // 20000, which wins.
  apply_bound_outcome(s, SegmentBound::Start, TimeFieldOutcome{10000, true}, 20000, 60000);
  EXPECT_EQ(s.start_ms, 20000u);
  // The typed end is stored first; the position then fails against the start and sets the error.
  Segment e = seg(5000, 30000);
  // The typed 40000 passes against the start of 5000 and the 60000 duration; the pick of 1000 then
  // fails against the start, leaving 40000 with an error.
  apply_bound_outcome(e, SegmentBound::End, TimeFieldOutcome{40000, true}, 1000, 60000);
  EXPECT_EQ(e.end_ms, 40000u);
  EXPECT_EQ(e.end_error, kEndEarly);
  // The end's position equal to the duration stores the end as absent.
  Segment f = seg(5000, 30000);
  apply_bound_outcome(f, SegmentBound::End, TimeFieldOutcome{std::nullopt, true}, 60000, 60000);
  EXPECT_EQ(f, seg(5000));
}

TEST(SegmentEditorTexts, ShownTextLengthAndErrorLine) {
  EXPECT_EQ(time_field_text("12:3", 5000), "12:3");
  // With no pending text the value is shown as HH:MM:SS.mmm, and with neither the field shows "—".
  EXPECT_EQ(time_field_text(std::nullopt, 5000), "00:00:05.000");
  EXPECT_EQ(time_field_text(std::nullopt, std::nullopt), "—");

  EXPECT_EQ(segment_length_text(seg(0), 60000), "00:01:00.000");
  // The end is capped at the duration, so an end of 90000 on a 60000 video gives a length of one
  // minute.
  EXPECT_EQ(segment_length_text(seg(0, 90000), 60000), "00:01:00.000");
  EXPECT_EQ(segment_length_text(seg(0, 30000), std::nullopt), "—");
  // A start past the duration has no length, while a start at the duration gives zero.
  EXPECT_EQ(segment_length_text(seg(70000), 60000), "—");
  EXPECT_EQ(segment_length_text(seg(60000), 60000), "00:00:00.000");

  Segment s;
  EXPECT_EQ(segment_error_line(s), std::nullopt);
  s.end_error = kEndEarly;
  EXPECT_EQ(segment_error_line(s), kEndEarly);
  s.start_error = kStartLate;
  // The start's error is shown before the end's when both are set.
  EXPECT_EQ(segment_error_line(s), kStartLate);
  s.start_error.reset();
  EXPECT_EQ(segment_error_line(s), kEndEarly);

  s.start_text = "x";
  s.end_text = "y";
  clear_pending(s);
  // clear_pending drops the texts and errors; the bounds here were already the defaults, so what
  // is left equals Segment{}.
  EXPECT_EQ(s, Segment{});
}

TEST(SegmentEditorLayout, Breakpoints) {
  // Both thresholds are inclusive: 460 wide puts the rows side by side and 240 keeps the header on
  // one row.
  EXPECT_TRUE(editor_rows_side_by_side(460.0f));
  EXPECT_FALSE(editor_rows_side_by_side(459.9f));
  EXPECT_TRUE(editor_header_one_row(240.0f));
  EXPECT_FALSE(editor_header_one_row(239.9f));
  EXPECT_STREQ(bound_row_description(SegmentBound::Start).button_text, "Поставить начало по текущей позиции");
  EXPECT_STREQ(bound_row_description(SegmentBound::End).icon, "arrow-bar-to-right");
}

}  // namespace
}  // namespace velko::ui
