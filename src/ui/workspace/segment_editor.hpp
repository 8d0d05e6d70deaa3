#pragma once
// The editor of the selected segment: its length, a start row and an end row (each
// a time field and a button taking the player's position) and one error line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/player.hpp"
#include "ui/style.hpp"
#include "ui/workspace/segments.hpp"

namespace velko::ui {

enum class SegmentBound { Start, End };

// What a time field reports for one frame.
struct TimeFieldOutcome {
  std::optional<std::uint64_t> committed_ms;  // a typed value that parsed as the field lost focus
  bool use_position = false;                  // the position button was clicked
  bool operator==(const TimeFieldOutcome&) const = default;
};

// What differs between the two rows.
struct BoundRowDescription {
  const char* label;        // "Начало" / "Конец"
  const char* icon;         // built-in icon name of the position button
  const char* button_text;  // the button's hover text and accessible name
};
BoundRowDescription bound_row_description(SegmentBound bound);

// What a time field saw in one frame.
struct TimeFieldEvents {
  bool enabled = true;
  std::optional<std::string> edited_text;  // the field's new content when the user changed it
  bool lost_focus = false;                 // the field had focus in the previous frame and lost it now
  bool escape = false;                     // Escape was pressed in this frame
};

// One frame of a field's pending text and error line; returns the committed value.
// A loss of focus with Escape drops the text; any other loss commits it.
std::optional<std::uint64_t> step_time_field(std::optional<std::string>& text, std::optional<std::string>& error,
                                             std::string_view label, const TimeFieldEvents& ev);

// The text a time field shows: the pending text, the value, or "—".
std::string time_field_text(const std::optional<std::string>& pending, std::optional<std::uint64_t> value);

// "{label}: {reason}."
std::string bound_error(std::string_view label, std::string_view reason);
inline constexpr const char* kBadTimeFormat = "введите время в формате HH:MM:SS.mmm";
inline constexpr const char* kPastDuration = "время выходит за длительность видео";
inline constexpr const char* kStartNotBeforeEnd = "должно быть раньше конца";
inline constexpr const char* kEndNotAfterStart = "должен быть позже начала";

// Validate one new bound and store it, or set that bound's error line.
void set_segment_start(Segment& s, std::uint64_t value, std::optional<std::uint64_t> effective_end,
                       std::uint64_t duration);
// An end equal to the duration is stored as absent: the segment runs to the end.
void set_segment_end(Segment& s, std::uint64_t value, std::uint64_t start, std::uint64_t duration);

// Applies one row's outcome: the committed value first, then the mark the
// position button takes at the playhead for this bound.
void apply_bound_outcome(Segment& s, SegmentBound bound, const TimeFieldOutcome& outcome, std::uint64_t mark,
                         std::optional<std::uint64_t> duration);

// Start of a frame without a duration: nothing pending survives.
void clear_pending(Segment& s);

// The editor leaves a segment while a time field is being edited (the selection
// moved to another video without a click): the typed text of each field that is
// being edited is committed as a loss of focus commits it. A text already marked
// by a failed commit stays as it is.
void end_segment_edit(Segment& s, std::optional<std::uint64_t> duration);
// The same for the list's selected segment.
void end_segment_edit(SegmentList& list, std::optional<std::uint64_t> duration);

// The editor's derived texts.
std::string segment_length_text(const Segment& s, std::optional<std::uint64_t> duration);
// The one error line: the start's error first.
std::optional<std::string> segment_error_line(const Segment& s);

// Layout breakpoints, in points.
inline constexpr float kEditorOneRowHeaderWidth = 240;
inline constexpr float kEditorSideBySideWidth = 460;
inline bool editor_header_one_row(float avail_pt) { return avail_pt >= kEditorOneRowHeaderWidth; }
inline bool editor_rows_side_by_side(float avail_pt) { return avail_pt >= kEditorSideBySideWidth; }

// --- Drawing ---

// The editor for one frame; applies what the user committed. The marks are
// what the position buttons take at the player's position (playhead_marks).
void show_segment_editor(const Palette& p, Segment& segment, const media::PlayheadMarks& marks,
                         std::optional<std::uint64_t> duration);
void show_segment_bound_row(const Palette& p, Segment& segment, const media::PlayheadMarks& marks,
                            std::optional<std::uint64_t> duration, bool escape, SegmentBound bound);
TimeFieldOutcome time_field(const Palette& p, std::optional<std::string>& text, std::optional<std::string>& error,
                            std::optional<std::uint64_t> value, bool enabled, bool escape,
                            const BoundRowDescription& row);

}  // namespace velko::ui
