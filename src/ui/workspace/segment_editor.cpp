/*
 * Edits the selected segment's start and end as typed time codes or as the playhead's marks. Each
 * frame, show_segment_editor draws a length header and then one row per bound. In each row,
 * time_field turns the toolkit's input into TimeFieldEvents, and step_time_field updates that
 * bound's pending text and error. apply_bound_outcome then passes a committed value or the mark to
 * set_segment_start or set_segment_end, which store the bound or set its error. Pending texts and
 * errors live in the Segment, so they last across frames until a commit, Escape, clear_pending or
 * end_segment_edit removes them.
 */
#include "ui/workspace/segment_editor.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include "media/timecode.hpp"
#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

using media::format_timecode;
using media::parse_timecode;

BoundRowDescription bound_row_description(SegmentBound bound) {
  if (bound == SegmentBound::Start)
    return {"Начало", "arrow-bar-to-left", "Поставить начало по текущей позиции"};
  return {"Конец", "arrow-bar-to-right", "Поставить конец по текущей позиции"};
}

std::string bound_error(std::string_view label, std::string_view reason) { return fmt::format("{}: {}.", label, reason); }

// The order matters. A disabled field changes nothing. An edit replaces the pending text and
// clears the error. Only a loss of focus can commit. Escape drops the text. A field left without
// typing has no pending text, so the stored value stays.
std::optional<std::uint64_t> step_time_field(std::optional<std::string>& text, std::optional<std::string>& error,
                                             std::string_view label, const TimeFieldEvents& ev) {
  if (!ev.enabled) return std::nullopt;
  if (ev.edited_text) {
    text = *ev.edited_text;
    error.reset();
  }
  if (!ev.lost_focus) return std::nullopt;
  if (ev.escape) {
    text.reset();
    error.reset();
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  // A parsed value leaves the text pending here; set_segment_start and set_segment_end reset it
  // only when they accept the value. A rejected value keeps both the text and the new error
  // visible.
  if (auto v = parse_timecode(*text)) return v;
  // The unparsable text stays pending, so the user sees what failed next to the error line.
  error = bound_error(label, kBadTimeFormat);
  return std::nullopt;
}

// An end shows "—" when no value can be given, for example without a known duration.
std::string time_field_text(const std::optional<std::string>& pending, std::optional<std::uint64_t> value) {
  if (pending) return *pending;
  if (value) return format_timecode(*value);
  return "—";
}

// Example with duration 60000 and end 5000: 70000 is past the duration, 5000 is not before the
// end, and 4999 is stored. A missing effective end rejects every value that is within the
// duration.
void set_segment_start(Segment& s, std::uint64_t value, std::optional<std::uint64_t> effective_end,
                       std::uint64_t duration) {
  if (value > duration) {
    s.start_error = bound_error("Начало", kPastDuration);
  } else if (effective_end && value < *effective_end) {
    s.start_ms = value;
    s.start_text.reset();
    s.start_error.reset();
  } else {
    s.start_error = bound_error("Начало", kStartNotBeforeEnd);
  }
}

// Example with duration 60000 and start 1000: 60001 is past the duration, and 1000 is not after
// the start. 59999 is stored, while 60000 clears end_ms so that the segment runs to the end.
void set_segment_end(Segment& s, std::uint64_t value, std::uint64_t start, std::uint64_t duration) {
  if (value > duration) {
    s.end_error = bound_error("Конец", kPastDuration);
  } else if (value > start) {
    if (value < duration)
      s.end_ms = value;
    else
      s.end_ms.reset();
    s.end_text.reset();
    s.end_error.reset();
  } else {
    s.end_error = bound_error("Конец", kEndNotAfterStart);
  }
}

void apply_bound_outcome(Segment& s, SegmentBound bound, const TimeFieldOutcome& outcome, std::uint64_t mark,
                         std::optional<std::uint64_t> duration) {
  // Without a duration, nothing is applied; the fields are disabled then.
  if (!duration) return;
  const auto apply = [&](std::uint64_t v, std::optional<std::uint64_t> end_before) {
    if (bound == SegmentBound::Start)
      set_segment_start(s, v, end_before, *duration);
    else
      set_segment_end(s, v, s.start_ms, *duration);
  };
  // Both applications use the effective end taken before either.
  const auto end_before = effective_end(s, duration);
  // A typed commit and a button click in the same frame are both applied in turn; when both are
  // valid, the mark is the one that stays.
  if (outcome.committed_ms) apply(*outcome.committed_ms, end_before);
  if (outcome.use_position) apply(mark, end_before);
}

void clear_pending(Segment& s) {
  s.start_text.reset();
  s.start_error.reset();
  s.end_text.reset();
  s.end_error.reset();
}

// Commits each field that holds pending text as if it had lost focus without Escape. Start goes
// before end, and the end's check reads the start as it stands after the start's commit.
void end_segment_edit(Segment& s, std::optional<std::uint64_t> duration) {
  if (!duration) return;
  for (SegmentBound bound : {SegmentBound::Start, SegmentBound::End}) {
    auto& text = bound == SegmentBound::Start ? s.start_text : s.end_text;
    auto& error = bound == SegmentBound::Start ? s.start_error : s.end_error;
    // A text with an error has already failed a commit; committing it again would only set the
    // same error.
    if (!text || error) continue;
    TimeFieldEvents ev;
    ev.lost_focus = true;
    TimeFieldOutcome out;
    out.committed_ms = step_time_field(text, error, bound_row_description(bound).label, ev);
    // The mark 0 is never read, because use_position stays false here.
    if (out.committed_ms) apply_bound_outcome(s, bound, out, 0, duration);
  }
}

void end_segment_edit(SegmentList& list, std::optional<std::uint64_t> duration) {
  if (list.segments.empty()) return;
  // The selection index is clamped to the last segment; the empty-list return keeps size() − 1
  // from wrapping round.
  end_segment_edit(list.segments[std::min(list.selected, list.segments.size() - 1)], duration);
}

std::string segment_length_text(const Segment& s, std::optional<std::uint64_t> duration) {
  const auto end = effective_end(s, duration);
  // Shows "—" without a duration, without an end, or when the end lies before the start, so the
  // subtraction never wraps.
  if (!duration || !end || *end < s.start_ms) return "—";
  return format_timecode(*end - s.start_ms);
}

std::optional<std::string> segment_error_line(const Segment& s) {
  if (s.start_error) return s.start_error;
  return s.end_error;
}

// --- Drawing ---

namespace {

// Sizes in points, scaled by pt() where used.
constexpr float kFieldWidth = 132, kRowHeight = 32, kLabelWidth = 48, kRowGap = 4;

void access_text_field(std::string_view label, std::string_view text, bool enabled) {
  AccessNode n;
  n.role = AccessRole::TextField;
  n.label = std::string(label);
  n.text = std::string(text);
  n.enabled = enabled;
  n.min = ImGui::GetItemRectMin();
  n.max = ImGui::GetItemRectMax();
  // The field counts as focused only while the toolkit holds it active.
  n.activated = ImGui::IsItemActive();
  n.focused = n.activated;
  access_report(std::move(n));
}

}  // namespace

// The shown text is the pending text or the formatted value, copied into a fixed buffer and cut to
// 127 bytes so that the terminator fits.
TimeFieldOutcome time_field(const Palette& p, std::optional<std::string>& text, std::optional<std::string>& error,
                            std::optional<std::uint64_t> value, bool enabled, bool escape,
                            const BoundRowDescription& row) {
  TimeFieldOutcome out;
  const std::string shown = time_field_text(text, value);
  char buf[128];
  const std::size_t n = std::min(shown.size(), sizeof buf - 1);
  std::memcpy(buf, shown.data(), n);
  buf[n] = '\0';

  ImFont* f = mono_font(14);
  // The vertical padding centres the 14-point mono font in the 32-point row; it is clamped at 0
  // when the font is taller.
  const float pad_y = std::max((pt(kRowHeight) - f->FontSize) * 0.5f, 0.0f);
  ImGui::PushFont(f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pt(8), pad_y));
  ImGui::PushStyleColor(ImGuiCol_Text, (enabled ? p[6] : p[8]).vec4());
  ImGui::SetNextItemWidth(pt(kFieldWidth));
  bool edited = false;
  {
    DisabledScope off(!enabled);
    // The label goes on the ID stack so the start and end fields, which share "##velko-time", get
    // distinct ids.
    ImGui::PushID(row.label);
    edited = ImGui::InputTextWithHint("##velko-time", "00:00:00.000", buf, sizeof buf,
                                      ImGuiInputTextFlags_AutoSelectAll);
    ImGui::PopID();
  }
  // This reads the state of the last item submitted, so it has to come before the position button
  // becomes the last item.
  const bool lost_focus = ImGui::IsItemDeactivated();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::PopFont();
  // Reports the pending text when there is one, otherwise the buffer as drawn.
  access_text_field(row.label, text ? std::string_view(*text) : std::string_view(buf), enabled);

  TimeFieldEvents ev;
  ev.enabled = enabled;
  // The text counts as edited only when the toolkit reports that the content changed in this
  // frame.
  if (edited) ev.edited_text = std::string(buf);
  ev.lost_focus = lost_focus;
  ev.escape = escape;
  out.committed_ms = step_time_field(text, error, row.label, ev);

  ImGui::SameLine(0, pt(kRowGap));
  // A click counts only when the row is enabled.
  if (icon_button(p, icon(row.icon), row.button_text, enabled, Look::Plain).clicked && enabled) out.use_position = true;
  return out;
}

void show_segment_bound_row(const Palette& p, Segment& s, const media::PlayheadMarks& marks,
                            std::optional<std::uint64_t> duration, bool escape, SegmentBound bound) {
  const BoundRowDescription row = bound_row_description(bound);
  // The label box: 48 × 32, the text centred vertically.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 ts = text_size_at(11.5f, row.label);
  text_at(ImGui::GetWindowDrawList(), 11.5f, ImVec2(at.x, at.y + std::floor((pt(kRowHeight) - ts.y) * 0.5f)),
          p[8].u32(), row.label);
  ImGui::Dummy(pt(kLabelWidth, kRowHeight));
  ImGui::SameLine(0, pt(kRowGap));

  // Both fields are disabled while the duration is unknown, because no bound can be validated
  // without it.
  const bool enabled = duration.has_value();
  std::optional<std::uint64_t> value;
  // The end shows its effective end only when a duration is known; the start always shows
  // start_ms.
  if (bound == SegmentBound::Start)
    value = s.start_ms;
  else if (duration)
    value = effective_end(s, duration);
  auto& text = bound == SegmentBound::Start ? s.start_text : s.end_text;
  auto& error = bound == SegmentBound::Start ? s.start_error : s.end_error;
  const TimeFieldOutcome out = time_field(p, text, error, value, enabled, escape, row);
  if (out.committed_ms || out.use_position) {
    // Each row takes its own mark: the start row the start mark, the end row the end mark.
    apply_bound_outcome(s, bound, out, bound == SegmentBound::Start ? marks.start_ms : marks.end_ms, duration);
    // The timeline above was drawn with the old bounds.
    request_next_frame();
  }
}

void show_segment_editor(const Palette& p, Segment& s, const media::PlayheadMarks& marks,
                         std::optional<std::uint64_t> duration) {
  // Without a duration, pending texts and errors are dropped on every frame, so none is left when
  // the duration appears.
  if (!duration) clear_pending(s);
  // Escape is read once per frame, key repeat ignored, and given to both rows. It counts only
  // while the UI is enabled and not blocked.
  const bool escape = ui_enabled() && !ui_blocked() && ImGui::IsKeyPressed(ImGuiKey_Escape, false);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(4)));
  // The width is kept at least 1 for the layout and the wrap position below.
  const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const std::string length = segment_length_text(s, duration);

  // Header.
  const ImVec2 title_size = text_size_at(13, "Отрезок");
  const ImVec2 caption_size = text_size_at(11, "Длительность");
  const ImVec2 length_size = mono_text_size(13, length);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // One row: the title on the left, and the length right-aligned with its caption 4 points before
  // it.
  if (editor_header_one_row(to_pt(avail))) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float h = pt(20);
    // Centres an item of the given height in the 20-point line, floored to whole pixels.
    auto y_of = [&](float item_h) { return at.y + std::floor((h - item_h) * 0.5f); };
    text_at(draw, 13, ImVec2(at.x, y_of(title_size.y)), p[6].u32(), "Отрезок");
    const float right = at.x + avail;
    mono_text_at(draw, 13, ImVec2(right - length_size.x, y_of(length_size.y)), p[6].u32(), length);
    text_at(draw, 11, ImVec2(right - length_size.x - pt(4) - caption_size.x, y_of(caption_size.y)), p[8].u32(),
            "Длительность");
    ImGui::Dummy(ImVec2(avail, h));
  } else {
    // Left to right, wrapping onto further lines when an item does not fit.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 sizes[] = {title_size, caption_size, length_size};
    float x = at.x, y = at.y, line_h = 0;
    ImVec2 pos[3];
    for (int i = 0; i < 3; ++i) {
      // Gaps of 8 points between title and caption and 4 points between caption and length, the
      // same as in the one-row header.
      if (i > 0) x += pt(4) + (i == 1 ? pt(4) : 0);
      // The first item never wraps; each later item moves to a new line when its right edge would
      // pass the available width.
      if (i > 0 && x + sizes[i].x > at.x + avail) {
        x = at.x;
        y += line_h + pt(4);
        line_h = 0;
      }
      pos[i] = ImVec2(x, y);
      x += sizes[i].x;
      line_h = std::max(line_h, sizes[i].y);
    }
    text_at(draw, 13, pos[0], p[6].u32(), "Отрезок");
    text_at(draw, 11, pos[1], p[8].u32(), "Длительность");
    mono_text_at(draw, 13, pos[2], p[6].u32(), length);
    // Reserves the height of every wrapped line, so the rows start below the header.
    ImGui::Dummy(ImVec2(avail, y + line_h - at.y));
  }

  // Rows.
  if (editor_rows_side_by_side(to_pt(avail))) {
    ImGui::BeginGroup();
    show_segment_bound_row(p, s, marks, duration, escape, SegmentBound::Start);
    ImGui::EndGroup();
    // A 12-point gap between the two row groups.
    ImGui::SameLine(0, pt(12));
    ImGui::BeginGroup();
    show_segment_bound_row(p, s, marks, duration, escape, SegmentBound::End);
    ImGui::EndGroup();
  } else {
    show_segment_bound_row(p, s, marks, duration, escape, SegmentBound::Start);
    show_segment_bound_row(p, s, marks, duration, escape, SegmentBound::End);
  }

  // The one error line.
  if (const auto line = segment_error_line(s)) {
    ImGui::PushFont(font(11.5f));
    ImGui::PushStyleColor(ImGuiCol_Text, p[12].vec4());
    // The wrap position is in window coordinates, so it is the cursor's x plus the available
    // width.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + avail);
    ImGui::TextUnformatted(line->data(), line->data() + line->size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    AccessNode n;
    n.role = AccessRole::Label;
    n.label = *line;
    n.min = ImGui::GetItemRectMin();
    n.max = ImGui::GetItemRectMax();
    access_report(std::move(n));
  }
  // Pops the 4-point vertical item spacing pushed at the start.
  ImGui::PopStyleVar();
}

}  // namespace velko::ui
