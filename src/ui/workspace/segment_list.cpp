/*
 * Draws the segment panel: a header with the count, a toolbar to add, move and remove segments,
 * and a horizontally scrolling strip of chips, one per segment. The drawing functions do not
 * change the list. They write a SegmentAction, where a later write replaces an earlier one.
 * show_segment_list applies that action once everything is drawn and requests another frame. Chip
 * widths come from a shared ChipMeasure cache keyed by digit counts, so every segment can be
 * placed without formatting its texts. Only chips near the view are drawn, and g_chips_drawn
 * counts those for segment_chips_drawn.
 */
#include "ui/workspace/segment_list.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "ui/layout.hpp"

namespace velko::ui {

namespace {

// Sizes in points, scaled by pt() where used.
constexpr float kChipHeight = 28, kChipPadX = 8, kChipGap = 4, kStripHeight = 36;
constexpr float kNumberSize = 11.5f, kRangeSize = 11.0f;

// Reset at the start of each strip; it counts the chips drawn in the strip drawn last.
std::size_t g_chips_drawn = 0;

// Counts decimal digits, with at least one for 0: 0 gives 1, 12345 gives 5.
std::size_t decimal_digits(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Characters of a time code: the hours take at least two digits.
std::size_t timecode_chars(std::uint64_t ms) { return 10 + std::max<std::size_t>(2, decimal_digits(ms / 3600000)); }

// Chip widths without formatting any text: digits have one width in both faces the
// program draws with, so a width depends only on the count of digits. Measured
// once per shape and font.
class ChipMeasure {
 public:
  // The cache is cleared whenever the mono font, its size or the pixels per point change, because
  // every stored width depends on them.
  float chip_width(std::size_t number_digits, std::size_t start_chars, std::optional<std::size_t> end_chars) {
    ImFont* f = mono_font(kRangeSize);
    if (f != font_ || f->FontSize != font_size_ || ppp_ != pixels_per_point()) {
      widths_.clear();
      font_ = f;
      font_size_ = f->FontSize;
      ppp_ = pixels_per_point();
    }
    // Small counts index a flat table; anything larger (hours beyond 99,999) is measured.
    const std::size_t e = end_chars ? *end_chars - 11 : 0;  // 0: "конец видео"
    const std::size_t s = start_chars - 11;
    if (number_digits >= 16 || s >= 8 || e >= 8) return measure(number_digits, start_chars, end_chars);
    // Example: a 3-digit number with a 12-character start and a 13-character end gives key (3·8 +
    // 1)·8 + 2 = 202.
    const std::size_t key = (number_digits * 8 + s) * 8 + e;
    // On first use, the table grows to all 16 × 8 × 8 keys, with −1 marking widths not yet
    // measured.
    if (widths_.size() <= key) widths_.resize(16 * 8 * 8, -1.0f);
    float& w = widths_[key];
    if (w < 0) w = measure(number_digits, start_chars, end_chars);
    return w;
  }

 private:
  // Measures zero-filled strings that have the same character counts as the real texts. The width
  // is padding on both sides + number + 8 points + range, the same sum draw_chip uses to place its
  // texts. It is rounded up so the drawn text fits.
  static float measure(std::size_t number_digits, std::size_t start_chars, std::optional<std::size_t> end_chars) {
    std::string range = std::string(start_chars - 10, '0') + ":00:00.000 — ";
    range += end_chars ? std::string(*end_chars - 10, '0') + ":00:00.000" : std::string("конец видео");
    const float number = mono_text_size(kNumberSize, std::string(number_digits, '0')).x;
    return std::ceil(pt(kChipPadX) * 2 + number + pt(8) + mono_text_size(kRangeSize, range).x);
  }

  std::vector<float> widths_;
  ImFont* font_ = nullptr;
  float font_size_ = 0, ppp_ = 0;
};

// One cache shared by all strips, built on first use.
ChipMeasure& measure() {
  static ChipMeasure m;
  return m;
}

// The chip shows the segment's 1-based number, so i + 1 gives its digit count.
float chip_width_of(const Segment& s, std::size_t i, std::optional<std::uint64_t> duration) {
  const auto end = effective_end(s, duration);
  return measure().chip_width(decimal_digits(i + 1), timecode_chars(s.start_ms),
                              end ? std::optional<std::size_t>(timecode_chars(*end)) : std::nullopt);
}

bool draw_chip(const Palette& p, const Segment& s, std::size_t i, std::size_t n, std::optional<std::uint64_t> duration,
               bool selected, ImVec2 size) {
  const SegmentChipTexts t = segment_chip_texts(s, i, n, duration);
  // The index goes on the ID stack so chips with the same "chip" id stay distinct.
  ImGui::PushID(static_cast<int>(i));
  const bool clicked = ImGui::InvisibleButton("chip", size);
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  const bool pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float r = pt(8);
  // Pressed wins over hovered, and hovered wins over selected.
  const Rgba fill = pressed ? p[4] : hovered ? p[3] : selected ? p[4] : p[2];
  draw->AddRectFilled(a, b, fill.u32(), r);
  // The border is inset by half a point so that the 1-point line lies inside the chip's rectangle.
  const float half = pt(1) * 0.5f;
  draw->AddRect(ImVec2(a.x + half, a.y + half), ImVec2(b.x - half, b.y - half), (selected ? p[6] : p[5]).u32(), r, 0,
                pt(1));
  const ImVec2 ns = mono_text_size(kNumberSize, t.number);
  const ImVec2 rs = mono_text_size(kRangeSize, t.range);
  const float cy = (a.y + b.y) * 0.5f;
  float x = a.x + pt(kChipPadX);
  mono_text_at(draw, kNumberSize, ImVec2(x, std::floor(cy - ns.y * 0.5f)), p[6].u32(), t.number);
  x += ns.x + pt(8);
  mono_text_at(draw, kRangeSize, ImVec2(x, std::floor(cy - rs.y * 0.5f)), (selected ? p[6] : p[8]).u32(), t.range);
  const bool focused = item_shows_keyboard_focus();
  if (focused) {
    // The focus ring is inset by 0.75 points and drawn 2 points thick over the border.
    const float o = pt(0.75f);
    draw->AddRect(ImVec2(a.x + o, a.y + o), ImVec2(b.x - o, b.y - o), p[9].u32(), r, 0, pt(2));
  }
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  item_tooltip(t.hover);
  AccessNode node(AccessRole::Button, t.access, ui_enabled(), selected, clicked);
  node.min = a;
  node.max = b;
  node.focused = focused;
  access_report(std::move(node));
  return clicked;
}

}  // namespace

std::size_t segment_chips_drawn() { return g_chips_drawn; }

// The same sum as the header's layout: the title, 8 points, then the subtitle.
float segment_list_header_width(std::size_t count, std::size_t selected) {
  const SegmentHeaderTexts t = segment_header_texts(count, selected);
  return text_size_at(13, "Отрезки").x + pt(8) + text_size_at(12, t.subtitle).x;
}

void show_segment_list_header(const Rgba& title_colour, const Rgba& detail_colour, std::size_t count,
                              std::size_t selected) {
  const SegmentHeaderTexts t = segment_header_texts(count, selected);
  // Both texts are centred on the line of the cursor's item height (the caller's row).
  const ImVec2 ts = text_size_at(13, "Отрезки"), ss = text_size_at(12, t.subtitle);
  const float h = std::max(ts.y, ss.y);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();

  ImGui::PushID("velko-segment-header");
  // The texts only explain themselves on hover: the keyboard passes them by.
  ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop | ImGuiItemFlags_NoNav, true);
  text_at(draw, 13, ImVec2(at.x, at.y + std::floor((h - ts.y) * 0.5f)), title_colour.u32(), "Отрезки");
  // The cursor returns to the title's corner so that the invisible button lies exactly over the
  // drawn title.
  ImGui::SetCursorScreenPos(at);
  ImGui::InvisibleButton("title", ImVec2(ts.x, h));
  item_tooltip(kSegmentOrderHint, true);

  const ImVec2 sub_at(at.x + ts.x + pt(8), at.y + std::floor((h - ss.y) * 0.5f));
  text_at(draw, 12, sub_at, detail_colour.u32(), t.subtitle);
  ImGui::SetCursorScreenPos(ImVec2(sub_at.x, at.y));
  // Kept at least 1 wide, since the toolkit's invisible button needs a non-zero size, for example
  // when the subtitle is empty.
  ImGui::InvisibleButton("subtitle", ImVec2(std::max(ss.x, 1.0f), h));
  item_tooltip(t.hover, true);
  AccessNode node(AccessRole::Label, t.description);
  node.min = ImGui::GetItemRectMin();
  node.max = ImGui::GetItemRectMax();
  access_report(std::move(node));
  ImGui::PopItemFlag();
  ImGui::PopID();
}

namespace {

// The add button's look; the toolbar's width is measured with the same one.
TextButtonStyle add_button_style(const Palette& p) {
  TextButtonStyle add;
  add.icon = icon("plus");
  add.icon_tint = p[7];
  add.padding_x_pt = 10;
  return add;
}

}  // namespace

float segment_toolbar_width() {
  // The palette only affects colours, so a default one gives the same size. The width counts three
  // icon buttons of 32 points each and three 4-point gaps, the spacing show_segment_toolbar
  // pushes.
  return text_button_size(kAddSegmentLabel, add_button_style(Palette{})).x + 3 * pt(32) + 3 * pt(4);
}

void segment_move_button(const Palette& p, std::int64_t offset, bool enabled, std::string_view enabled_text,
                         std::string_view disabled_text, SegmentAction& action) {
  // The direction picks both the icon and the id that keeps the two move buttons apart.
  const char* name = offset < 0 ? "player-track-prev-filled" : "player-track-next-filled";
  if (icon_button(p, icon(name), enabled ? enabled_text : disabled_text, enabled, Look::Plain,
                  offset < 0 ? "velko-move-earlier" : "velko-move-later")
          .clicked &&
      enabled)
    action = SegmentAction::move_selected(offset);
}

// The buttons are drawn in one order but taken from segment_toolbar_buttons by index: 2 is
// earlier, 1 is later, 0 is remove.
void show_segment_toolbar(const Palette& p, std::size_t count, std::size_t selected, std::uint64_t add_pos,
                          SegmentAction& action) {
  // Left to right: add, move earlier, move later, remove.
  const auto buttons = segment_toolbar_buttons(count, selected);
  const TextButtonStyle add = add_button_style(p);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pt(4), ImGui::GetStyle().ItemSpacing.y));
  ImGui::BeginGroup();
  {
    FocusRow row;
    if (text_button(p, "velko-add-segment", kAddSegmentLabel, add, true, ImVec2(0, 0), kAddSegmentAccess).clicked)
      action = SegmentAction::add(add_pos);
    item_tooltip(add_segment_hover(add_pos));
    ImGui::SameLine();
    const ToolbarButton& earlier = buttons[2];
    const ToolbarButton& later = buttons[1];
    segment_move_button(p, -1, earlier.enabled, "Переместить раньше в списке", "Отрезок уже первый", action);
    ImGui::SameLine();
    segment_move_button(p, +1, later.enabled, "Переместить позже в списке", "Отрезок уже последний", action);
    ImGui::SameLine();
    const ToolbarButton& remove = buttons[0];
    // A click counts only when the button is enabled, so a disabled remove button never writes its
    // action.
    if (icon_button(p, icon(remove.icon), remove.text, remove.enabled, Look::Danger, "velko-remove-segment")
            .clicked &&
        remove.enabled)
      action = remove.action;
  }
  ImGui::EndGroup();
  ImGui::PopStyleVar();
}

void show_segment_rows(const SegmentList& list, const Palette& p, std::size_t count,
                       std::optional<std::uint64_t> duration, std::size_t selected, SegmentAction& action) {
  // Reset on every strip so segment_chips_drawn reflects this frame only.
  g_chips_drawn = 0;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The strip is 36 points high, or less when less space is left, but at least 1.
  const float h = std::max(std::min(pt(kStripHeight), avail.y), 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // Flattened: the chips are stops of the window's Tab order like any control,
  // so Tab goes on past the last one instead of going round the strip.
  const bool open = ImGui::BeginChild(kSegmentStripId, ImVec2(std::max(avail.x, 1.0f), h), ImGuiChildFlags_None,
                                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground |
                                          ImGuiWindowFlags_NavFlattened);
  // The zero window padding only has to last until BeginChild has read it.
  ImGui::PopStyleVar();
  if (open) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float scroll = ImGui::GetScrollX();
    // The view counts as at the right end within half a pixel.
    const bool at_end = scroll >= ImGui::GetScrollMaxX() - 0.5f;
    const float view = w->InnerRect.GetWidth();
    const float inner_h = w->InnerRect.GetHeight();
    const float chip_h = std::max(pt(kChipHeight), 1.0f);
    const float y = std::max(std::floor((inner_h - chip_h) * 0.5f), 0.0f);
    // Chips a view's width beyond either edge are laid out too, so that keyboard
    // navigation can reach them and scroll; the rest cost a width sum only.
    const float lo = scroll - view, hi = scroll + 2 * view;
    const float gap = pt(kChipGap);
    float x = 0;
    for (std::size_t i = 0; i < list.segments.size(); ++i) {
      const float cw = chip_width_of(list.segments[i], i, duration);
      if (x + cw >= lo && x <= hi) {
        ImGui::SetCursorPos(ImVec2(x, y));
        if (draw_chip(p, list.segments[i], i, count, duration, i == selected, ImVec2(cw, chip_h)))
          action = SegmentAction::select(i);
        ++g_chips_drawn;
      }
      // x advances past skipped chips too, so drawn chips keep their places and the total width
      // counts every chip.
      x += cw + gap;
    }
    // Total width without the trailing gap, or 0 for an empty list.
    const float content = std::max(x - gap, 0.0f);
    ImGui::SetCursorPos(ImVec2(content, y));
    // A zero-width item at the content's end extends the scroll range to the last chip, even when
    // that chip is not drawn.
    ImGui::Dummy(ImVec2(0, chip_h));
    // Stuck to the right end: a chip appended while the view is there comes into view.
    if (at_end) ImGui::SetScrollX(content);
  }
  ImGui::EndChild();
}

void show_segment_list(const Palette& p, SegmentList& list, std::uint64_t add_start,
                       std::optional<std::uint64_t> duration) {
  SegmentAction action;
  const std::size_t count = list.segments.size();
  // The selection is clamped to the last segment, and is 0 for an empty list.
  const std::size_t selected = count == 0 ? 0 : std::min(list.selected, count - 1);
  const std::uint64_t add_pos = add_start;
  ImGui::PushID("velko-segment-list-panel");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(4)));
  const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float header_h = std::max(text_size_at(13, "Отрезки").y, text_size_at(12, "1").y);
  // In one 32-point row, the header is centred vertically and the toolbar is right-aligned. The
  // Dummy then reserves the whole row from its left edge.
  if (segment_list_one_row(to_pt(avail))) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float row_h = pt(32);
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + std::floor((row_h - header_h) * 0.5f)));
    show_segment_list_header(p[6], p[8], count, selected);
    ImGui::SetCursorScreenPos(ImVec2(at.x + avail - segment_toolbar_width(), at.y));
    show_segment_toolbar(p, count, selected, add_pos, action);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(avail, row_h));
  } else {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + std::floor((pt(20) - header_h) * 0.5f)));
    show_segment_list_header(p[6], p[8], count, selected);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(avail, pt(20)));
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // The toolbar is right-aligned on its own row but never starts left of the row.
    ImGui::SetCursorScreenPos(ImVec2(row.x + std::max(avail - segment_toolbar_width(), 0.0f), row.y));
    show_segment_toolbar(p, count, selected, add_pos, action);
    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy(ImVec2(avail, pt(32)));
  }
  show_segment_rows(list, p, count, duration, selected, action);
  ImGui::PopStyleVar();
  ImGui::PopID();
  // The action is applied only after the whole panel is drawn, so no drawing code sees the list
  // change mid-frame. The extra frame shows the result.
  if (action.kind != SegmentAction::Kind::None) {
    apply_segment_action(list, action);
    request_next_frame();
  }
}

}  // namespace velko::ui
