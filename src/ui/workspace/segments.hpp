#pragma once
// The segments of one library item, in export order, with the selected one; the
// edits of the segment list and the texts it shows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velko::ui {

struct Segment {
  std::uint64_t start_ms = 0;
  std::optional<std::uint64_t> end_ms;  // absent: to the end of the video
  // Typed and not yet applied, and the error line of each time field.
  std::optional<std::string> start_text;
  std::optional<std::string> start_error;
  std::optional<std::string> end_text;
  std::optional<std::string> end_error;
  bool operator==(const Segment&) const = default;
};

// Never empty; `selected` always names a segment.
struct SegmentList {
  std::vector<Segment> segments{Segment{}};
  std::size_t selected = 0;
  bool operator==(const SegmentList&) const = default;
};

// The one edit of the list chosen in a frame, applied after the list is drawn.
struct SegmentAction {
  enum class Kind { None, Select, Add, RemoveSelected, MoveSelected };
  Kind kind = Kind::None;
  std::size_t index = 0;        // Select
  std::uint64_t start_ms = 0;   // Add
  std::int64_t offset = 0;      // MoveSelected: -1 earlier, +1 later

  static SegmentAction select(std::size_t i) { return {Kind::Select, i, 0, 0}; }
  static SegmentAction add(std::uint64_t start) { return {Kind::Add, 0, start, 0}; }
  static SegmentAction remove_selected() { return {Kind::RemoveSelected, 0, 0, 0}; }
  static SegmentAction move_selected(std::int64_t offset) { return {Kind::MoveSelected, 0, 0, offset}; }
  bool operator==(const SegmentAction&) const = default;
};

// The end a segment reaches: the smaller of its end and the duration, whichever exist.
std::optional<std::uint64_t> effective_end(const Segment& s, std::optional<std::uint64_t> duration);

void move_selected_segment(SegmentList& list, std::int64_t offset);
void remove_selected_segment(SegmentList& list);
void apply_segment_action(SegmentList& list, const SegmentAction& action);

// The start–end pairs of the segments in list order, taking pending texts before
// the stored values; nothing when any segment is invalid or the duration is unknown
// (an empty list gives no pairs).
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> segments_to_ranges(
    const std::vector<Segment>& segments, std::optional<std::uint64_t> duration);

// --- Texts of the segment list ---

inline constexpr const char* kSegmentOrderHint = "Порядок отрезков совпадает с порядком экспорта";

struct SegmentHeaderTexts {
  std::string subtitle;     // "2 из 3" or "1"
  std::string description;  // the subtitle's accessible name
  std::string hover;        // the subtitle's hover text
};
SegmentHeaderTexts segment_header_texts(std::size_t count, std::size_t selected);

struct SegmentChipTexts {
  std::string number;  // "1"
  std::string range;   // "00:00:00.000 — 00:01:00.000"
  std::string length;  // "00:01:00.000" or "неизвестна"
  std::string hover;
  std::string access;
};
SegmentChipTexts segment_chip_texts(const Segment& s, std::size_t index, std::size_t count,
                                    std::optional<std::uint64_t> duration);

// One control of the toolbar, in the order placed from the right edge.
struct ToolbarButton {
  const char* icon;  // built-in icon name
  std::string text;  // the text in force: hover text and accessible name
  bool enabled = true;
  SegmentAction action;
  bool danger = false;
};
// Remove, move later, move earlier (the add button is apart).
std::vector<ToolbarButton> segment_toolbar_buttons(std::size_t count, std::size_t selected);
std::string add_segment_hover(std::uint64_t add_position);
inline constexpr const char* kAddSegmentLabel = "Добавить";
inline constexpr const char* kAddSegmentAccess = "Добавить отрезок";

// The list's header and toolbar share one row from this width (points) up.
inline constexpr float kSegmentListOneRowWidth = 340;
bool segment_list_one_row(float avail_width_pt);

}  // namespace velko::ui
