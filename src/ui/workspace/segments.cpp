/*
 * Carries out the segment list's edits and builds the texts it shows. apply_segment_action takes
 * the one SegmentAction chosen in a frame and selects, appends, removes or reorders segments, and
 * each branch leaves `selected` inside the list. segments_to_ranges turns the segments into
 * start–end pairs for export and takes typed, pending text before stored values. The text builders
 * derive header, chip and toolbar labels from the count, the selection and the duration alone.
 */
#include "ui/workspace/segments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "media/timecode.hpp"

namespace velko::ui {

using media::format_timecode;
using media::parse_timecode;

// With both present the smaller wins: an end of 90000 and a duration of 60000 give 60000; with
// neither, there is no end.
std::optional<std::uint64_t> effective_end(const Segment& s, std::optional<std::uint64_t> duration) {
  if (s.end_ms && duration) return std::min(*s.end_ms, *duration);
  if (s.end_ms) return s.end_ms;
  return duration;
}

// Clamps rather than rejects: with 5 segments and selected 1, offset -3 lands at 0 and offset +10
// lands at 4.
void move_selected_segment(SegmentList& list, std::int64_t offset) {
  const std::size_t n = list.segments.size();
  if (n == 0) {
    list.selected = 0;
    return;
  }
  const std::size_t from = std::min(list.selected, n - 1);
  std::size_t target;
  if (offset < 0) {
    // The magnitude of the most negative value does not fit a signed 64-bit number.
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    target = back >= from ? 0 : from - static_cast<std::size_t>(back);
  } else {
    const std::uint64_t fwd = static_cast<std::uint64_t>(offset);
    // Saturates instead of wrapping, and the clamp to n - 1 below then takes the last index.
    target = fwd > std::numeric_limits<std::size_t>::max() - from ? std::numeric_limits<std::size_t>::max()
                                                                  : from + static_cast<std::size_t>(fwd);
  }
  target = std::min(target, n - 1);
  // Nothing moves, but an out-of-range selection is still pulled back to a valid index.
  if (target == from) {
    list.selected = from;
    return;
  }
  // Erase then insert at the target works both ways because the target is an index in the final
  // order: [A,B,C] with from 0 and target 2 becomes [B,C] and then [B,C,A].
  Segment moved = std::move(list.segments[from]);
  list.segments.erase(list.segments.begin() + static_cast<std::ptrdiff_t>(from));
  list.segments.insert(list.segments.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
  list.selected = target;
}

void remove_selected_segment(SegmentList& list) {
  // Keeps the list from becoming empty, so a lone segment stays.
  if (list.segments.size() <= 1) return;
  const std::size_t at = std::min(list.selected, list.segments.size() - 1);
  list.segments.erase(list.segments.begin() + static_cast<std::ptrdiff_t>(at));
  // The next segment slides into the same index; removing the last of 3 (selected 2) leaves 2
  // segments with 1 selected.
  list.selected = std::min(at, list.segments.size() - 1);
}

void apply_segment_action(SegmentList& list, const SegmentAction& a) {
  switch (a.kind) {
    case SegmentAction::Kind::None:
      break;
    case SegmentAction::Kind::Select:
      list.selected = list.segments.empty() ? 0 : std::min(a.index, list.segments.size() - 1);
      break;
    // A new segment always goes at the end with no end time, so it runs to the end of the video,
    // and it becomes the selection.
    case SegmentAction::Kind::Add: {
      Segment s;
      s.start_ms = a.start_ms;
      list.segments.push_back(std::move(s));
      list.selected = list.segments.size() - 1;
      break;
    }
    case SegmentAction::Kind::RemoveSelected:
      remove_selected_segment(list);
      break;
    case SegmentAction::Kind::MoveSelected:
      move_selected_segment(list, a.offset);
      break;
  }
}

std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> segments_to_ranges(
    const std::vector<Segment>& segments, std::optional<std::uint64_t> duration) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  // An empty list gives an empty vector, not failure, even when the duration is unknown.
  if (segments.empty()) return out;
  // The duration is needed both as the default end and as the upper bound.
  if (!duration) return std::nullopt;
  out.reserve(segments.size());
  for (const Segment& s : segments) {
    std::uint64_t start = s.start_ms;
    // Pending text overrides the stored value, and text that does not parse fails the whole
    // conversion.
    if (s.start_text) {
      const auto v = parse_timecode(*s.start_text);
      if (!v) return std::nullopt;
      start = *v;
    }
    std::uint64_t end = s.end_ms.value_or(*duration);
    if (s.end_text) {
      const auto v = parse_timecode(*s.end_text);
      if (!v) return std::nullopt;
      end = *v;
    }
    // Rejects zero-length and out-of-bounds segments: with duration 60000, start 10000 and no end
    // give (10000, 60000).
    if (end > *duration || start > *duration || start >= end) return std::nullopt;
    out.emplace_back(start, end);
  }
  return out;
}

SegmentHeaderTexts segment_header_texts(std::size_t count, std::size_t selected) {
  const std::size_t c = std::max<std::size_t>(count, 1);
  // Converts to 1-based without overflowing at the maximum index, then clamps to the count; c is
  // at least 1, so a count of 0 reads as 1.
  const std::size_t n = std::min(selected == std::numeric_limits<std::size_t>::max() ? selected : selected + 1, c);
  SegmentHeaderTexts t;
  if (count > 1) {
    t.subtitle = fmt::format("{} из {}", n, c);
    t.description = fmt::format("Выбран отрезок {} из {}", n, c);
  } else {
    t.subtitle = "1";
    t.description = "Всего 1 отрезок, он выбран";
  }
  t.hover = fmt::format("{}. {}", t.description, kSegmentOrderHint);
  return t;
}

SegmentChipTexts segment_chip_texts(const Segment& s, std::size_t index, std::size_t count,
                                    std::optional<std::uint64_t> duration) {
  SegmentChipTexts t;
  const auto end = effective_end(s, duration);
  t.number = std::to_string(index + 1);
  t.range = fmt::format("{} — {}", format_timecode(s.start_ms), end ? format_timecode(*end) : "конец видео");
  // With start 10000 and effective end 70000, the length is the timecode of 60000; no end, or an
  // end before the start, gives the fixed unknown text.
  t.length = end && *end >= s.start_ms ? format_timecode(*end - s.start_ms) : "неизвестна";
  t.hover = fmt::format("Отрезок {} из {}\n{}\nДлительность: {}\nОткрыть для правки", index + 1, count, t.range,
                        t.length);
  t.access = fmt::format("Отрезок {} из {}. {}. Длительность {}.", index + 1, count, t.range, t.length);
  return t;
}

std::vector<ToolbarButton> segment_toolbar_buttons(std::size_t count, std::size_t selected) {
  std::vector<ToolbarButton> b;
  // This rule is the same as the one in remove_selected_segment, so the button is never enabled
  // for a removal that would do nothing.
  const bool can_remove = count > 1;
  b.push_back({"x", can_remove ? "Удалить текущий отрезок" : "Последний отрезок нельзя удалить", can_remove,
               SegmentAction::remove_selected(), true});
  // On the last segment, moving later is disabled; with selected 2 of count 3 the test is 3 < 3.
  const bool can_later = selected + 1 < count;
  b.push_back({"player-track-next-filled", can_later ? "Переместить позже в списке" : "Отрезок уже последний",
               can_later, SegmentAction::move_selected(+1), false});
  const bool can_earlier = selected != 0;
  b.push_back({"player-track-prev-filled", can_earlier ? "Переместить раньше в списке" : "Отрезок уже первый",
               can_earlier, SegmentAction::move_selected(-1), false});
  return b;
}

std::string add_segment_hover(std::uint64_t add_position) {
  return fmt::format("Добавить отрезок. Новый отрезок начнётся с {}", format_timecode(add_position));
}

// The threshold is inclusive: exactly 340 points still gives one row.
bool segment_list_one_row(float avail_width_pt) { return avail_width_pt >= kSegmentListOneRowWidth; }

}  // namespace velko::ui
