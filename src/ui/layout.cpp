/*
 * Layout helpers for the toolkit: text in chosen fonts, and a scope that narrows a window's right
 * edge. FramedBlock draws its frame behind contents whose height is known only at the end. Row
 * places items left to right with alignment. Labels are cut with an ellipsis, and framed text
 * buttons and segmented choice rows report accessibility nodes. The scope objects
 * (ContentRightScope, FramedBlock, Row) change window or cursor state in their constructor and
 * undo it in their destructor, so they must be created and destroyed within the same window,
 * innermost first.
 */
#include "ui/layout.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace velko::ui {

namespace {

// Written by each FramedBlock destructor and read by last_rect, so it holds the most recently
// closed block.
FramedBlock::Rect g_last_block{};

}  // namespace

// --- Text ---

ImFont* mono_font(float size_pt) { return font(size_pt); }

ImVec2 mono_text_size(float size_pt, std::string_view text) {
  ImFont* f = mono_font(size_pt);
  // A FLT_MAX width and 0 wrap width measure the text as a single line.
  return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void mono_text_at(ImDrawList* draw, float size_pt, ImVec2 pos, ImU32 colour, std::string_view text) {
  ImFont* f = mono_font(size_pt);
  draw->AddText(f, f->FontSize, pos, colour, text.data(), text.data() + text.size());
}

void text_item(std::string_view text, float size_pt, const Rgba& colour, bool mono) {
  ImGui::PushFont(mono ? mono_font(size_pt) : font(size_pt));
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void wrapped_text_item(std::string_view text, float size_pt, const Rgba& colour) {
  ImGui::PushTextWrapPos(0.0f);
  text_item(text, size_pt, colour);
  ImGui::PopTextWrapPos();
}

// --- Content width ---

ContentRightScope::ContentRightScope(float right) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // Saves both edges, because different toolkit calls read ContentRegionRect and WorkRect. The
  // destructor restores both on the current window.
  saved_content_ = w->ContentRegionRect.Max.x;
  saved_work_ = w->WorkRect.Max.x;
  // std::min only ever narrows. A right edge beyond the current one changes nothing.
  w->ContentRegionRect.Max.x = std::min(saved_content_, right);
  w->WorkRect.Max.x = std::min(saved_work_, right);
}

ContentRightScope::~ContentRightScope() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  w->ContentRegionRect.Max.x = saved_content_;
  w->WorkRect.Max.x = saved_work_;
}

// --- Framed blocks ---

FrameStyle block_frame(const Palette& p, std::optional<Rgba> fill) {
  FrameStyle s;
  s.fill = fill;
  s.outline = p[5];
  return s;
}

FramedBlock::FramedBlock(const FrameStyle& style) : style_(style) {
  origin_ = ImGui::GetCursorScreenPos();
  // Keeps the outer width at least two margins plus one point, so the inner area is never
  // negative.
  outer_width_ = std::max(ImGui::GetContentRegionAvail().x, pt(2 * style_.margin_x_pt + 1));
  // Contents go to channel 1; the frame, known only at the end, to channel 0 behind them.
  splitter_.Split(ImGui::GetWindowDrawList(), 2);
  splitter_.SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
  ImGui::BeginGroup();
  // Subtracts ItemSpacing.y because Dummy adds that spacing after itself. The gap above the
  // contents is then exactly the top margin.
  ImGui::Dummy(ImVec2(outer_width_, pt(style_.margin_y_pt) - ImGui::GetStyle().ItemSpacing.y));
  ImGui::SetCursorScreenPos(ImVec2(origin_.x + pt(style_.margin_x_pt), ImGui::GetCursorScreenPos().y));
  // Limits contents to the outer right edge minus the right margin until the destructor resets it.
  narrow_.emplace(origin_.x + outer_width_ - pt(style_.margin_x_pt));
  // The inner group measures only the contents. Its bottom becomes inner_bottom in the destructor.
  ImGui::BeginGroup();
}

FramedBlock::~FramedBlock() {
  ImGui::EndGroup();
  // The width limit is lifted before the outer group ends, so the outer group is measured at full
  // width.
  narrow_.reset();
  const float inner_bottom = ImGui::GetItemRectMax().y;
  ImGui::SetCursorScreenPos(ImVec2(origin_.x, inner_bottom));
  ImGui::Dummy(ImVec2(outer_width_, pt(style_.margin_y_pt)));
  ImGui::EndGroup();
  const ImVec2 a = origin_;
  // Takes the larger of the outer group's bottom and the contents plus bottom margin as the
  // frame's lower edge.
  const ImVec2 b(origin_.x + outer_width_, std::max(ImGui::GetItemRectMax().y, inner_bottom + pt(style_.margin_y_pt)));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  splitter_.SetCurrentChannel(draw, 0);
  if (style_.fill) draw->AddRectFilled(a, b, style_.fill->u32(), pt(style_.rounding_pt));
  if (style_.outline_pt > 0) {
    const float half = pt(style_.outline_pt) * 0.5f;
    // Insets the stroke by half its width so the whole outline lies inside the block rectangle.
    draw->AddRect(ImVec2(a.x + half, a.y + half), ImVec2(b.x - half, b.y - half), style_.outline.u32(),
                  pt(style_.rounding_pt), 0, pt(style_.outline_pt));
  }
  // Merging puts channel 0 (the frame) under channel 1 (the contents).
  splitter_.Merge(draw);
  g_last_block = Rect{a, b};
}

FramedBlock::Rect FramedBlock::last_rect() { return g_last_block; }

// --- Rows ---

float aligned_left(float left, float right, float width, Align align) {
  const float free = right - left - width;
  // When the content does not fit, it starts at left and overflows to the right. Example: left 0,
  // right 100, width 40 with Centre gives 30.
  if (free <= 0) return left;
  switch (align) {
    case Align::Left:
      return left;
    case Align::Centre:
      return left + free * 0.5f;
    case Align::Right:
      return left + free;
  }
  return left;
}

float run_width(std::span<const float> widths, float gap) {
  float w = 0;
  for (float x : widths) w += x;
  // Gaps only between items. Example: widths 10, 20, 30 with gap 8 give 76. No widths give 0.
  if (widths.size() > 1) w += gap * static_cast<float>(widths.size() - 1);
  return w;
}

Row::Row(float content_width, float height, Align align, float gap) : height_(height), gap_(gap) {
  start_ = ImGui::GetCursorScreenPos();
  avail_ = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  top_ = start_.y;
  // content_width is used only for alignment. Items wider than it still advance x_ by their own
  // size.
  x_ = aligned_left(start_.x, start_.x + avail_, content_width, align);
}

ImVec2 Row::next(ImVec2 item_size) {
  if (!first_) x_ += gap_;
  first_ = false;
  // Centres each item vertically and floors the offset to a whole unit. Example: row height 32 and
  // item height 20 put it 6 below the top.
  const ImVec2 at(x_, top_ + std::floor((height_ - item_size.y) * 0.5f));
  ImGui::SetCursorScreenPos(at);
  x_ += item_size.x;
  return at;
}

Row::~Row() {
  ImGui::SetCursorScreenPos(start_);
  // Returns the cursor to the row's start and reserves the full available width by height. Layout
  // then continues below the row, wherever the items were put.
  ImGui::Dummy(ImVec2(avail_, height_));
}

// --- One-line labels ---

std::string cut_to_width(std::string_view text, float max_width,
                         const std::function<float(std::string_view)>& measure) {
  // Text that already fits is returned unchanged, with no ellipsis.
  if (measure(text) <= max_width) return std::string(text);
  static constexpr std::string_view kEllipsis = "\u2026";
  // Character boundaries; the longest prefix that fits with the ellipsis, by bisection.
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
  auto with_ellipsis = [&](std::size_t end) {
    std::string s(text.substr(0, end));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s += kEllipsis;
  };
  std::size_t lo = 0, hi = cuts.size();  // cuts[lo] fits (the empty prefix always counts as fitting)
  // Invariant: cuts[lo] fits and cuts[hi] does not, where hi = cuts.size() stands for the whole
  // text, already known not to fit. It assumes measure grows with length and makes about
  // log2(characters) measurements.
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (measure(with_ellipsis(cuts[mid])) <= max_width)
      lo = mid;
    else
      hi = mid;
  }
  // Empty cuts means the text was empty, so the result is the ellipsis alone.
  return with_ellipsis(cuts.empty() ? 0 : cuts[lo]);
}

float one_line_label(std::string_view id, std::string_view text, float size_pt, const Rgba& colour,
                     std::string_view hover, float max_width, bool mono) {
  const float avail = max_width > 0 ? max_width : std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  auto measure = [&](std::string_view s) { return mono ? mono_text_size(size_pt, s).x : text_size_at(size_pt, s).x; };
  const std::string shown = cut_to_width(text, avail, measure);
  // Checks the size first as a quick test, then the contents.
  const bool cut = shown.size() != text.size() || shown != text;
  const ImVec2 size(std::min(measure(shown), avail), (mono ? mono_font(size_pt) : font(size_pt))->FontSize);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushID(id.data(), id.data() + id.size());
  // Reserves the item at least one unit wide, so a label that measures zero still has an item
  // rectangle for the tooltip.
  ImGui::Dummy(ImVec2(std::max(size.x, 1.0f), size.y));
  ImGui::PopID();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (mono)
    mono_text_at(draw, size_pt, at, colour.u32(), shown);
  else
    text_at(draw, size_pt, at, colour.u32(), shown);
  // An explicit hover text always takes precedence. Otherwise the full text is offered only when
  // it was cut.
  if (!hover.empty())
    item_tooltip(hover, true);
  else if (cut)
    item_tooltip(text, true);
  return size.x;
}

// --- Disabled items ---

bool last_item_disabled() { return (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0; }

void item_hover(std::string_view enabled_text, std::string_view disabled_text) {
  if (last_item_disabled())
    item_tooltip(disabled_text, true);
  else
    item_tooltip(enabled_text, false);
}

// --- Framed text buttons ---

ImVec2 text_button_size(std::string_view label, const TextButtonStyle& style) {
  float w = text_size_at(style.text_pt, label).x + 2 * pt(style.padding_x_pt);
  if (style.icon) w += pt(16) + (label.empty() ? 0 : pt(8));
  return ImVec2(std::max(w, pt(style.min_width_pt)), std::max(pt(style.min_height_pt), font(style.text_pt)->FontSize));
}

Response text_button(const Palette& p, std::string_view id, std::string_view label, const TextButtonStyle& style,
                     bool enabled, ImVec2 size, std::string_view access_label) {
  const bool live = enabled && ui_enabled();
  const ImVec2 want = text_button_size(label, style);
  // Each size axis left at zero or below takes the natural size from text_button_size on its own.
  if (size.x <= 0) size.x = want.x;
  if (size.y <= 0) size.y = want.y;
  Response r;
  ImGui::PushID(id.data(), id.data() + id.size());
  {
    DisabledScope off(!live);
    // A click is reported only while live, even if the invisible button registers one.
    r.clicked = ImGui::InvisibleButton("##velko-text-button", size) && live;
  }
  focus_row_item(live);
  // Hover, press and focus stay false while disabled, so a disabled button never shows those
  // states.
  if (live) {
    r.hovered = ImGui::IsItemHovered();
    r.pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    r.focused = item_shows_keyboard_focus();
  }
  ImGui::PopID();
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float rounding = pt(style.rounding_pt);
  Rgba fill = style.selected ? p[4] : p[2];
  // Press takes precedence over hover, and both override the selected fill.
  if (r.pressed)
    fill = p[4];
  else if (r.hovered)
    fill = p[3];
  Rgba text = live ? p[6] : p[8];
  draw->AddRectFilled(a, b, fill.u32(), rounding);
  const float half = pt(1) * 0.5f;
  const Rgba border = style.selected ? p[9] : p[5];
  draw->AddRect(ImVec2(a.x + half, a.y + half), ImVec2(b.x - half, b.y - half), border.u32(), rounding, 0, pt(1));
  if (live && r.focused) {
    // Apart from a selected button's outline, which is drawn inside the frame in
    // the same colour: the ring stands 3 points outside it, a dark gap between
    // them. It may reach past the edge of the area the button is in.
    ImRect clip = GImGui->CurrentWindow->ClipRect;
    // Widens the clip by 4 points so the ring, 3 points outside the frame, is not cut off by the
    // area's edge.
    clip.Expand(pt(4));
    ImGui::PushClipRect(clip.Min, clip.Max, false);
    draw_focus_ring(draw, a, b, p, 3.0f, style.rounding_pt + 3.0f);
    ImGui::PopClipRect();
  }
  const ImVec2 ts = text_size_at(style.text_pt, label);
  float content_w = ts.x + (style.icon ? pt(16) + (label.empty() ? 0 : pt(8)) : 0);
  float x = a.x + std::max((b.x - a.x - content_w) * 0.5f, 0.0f);
  const float cy = (a.y + b.y) * 0.5f;
  if (style.icon) {
    const Rgba tint = live ? style.icon_tint.value_or(p[7]) : mix(p[8], p[1], 0.5f);
    draw_icon_centered(draw, *style.icon, ImVec2(x + pt(8), cy), tint.u32());
    x += pt(16) + pt(8);
  }
  if (!label.empty()) {
    // Clips the label to the button, so a label wider than a fixed size does not spill over its
    // neighbours.
    ImGui::PushClipRect(a, b, true);
    text_at(draw, style.text_pt, ImVec2(x, cy - ts.y * 0.5f), text.u32(), label);
    ImGui::PopClipRect();
  }
  if (live && r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  AccessNode node;
  node.role = AccessRole::Button;
  // access_label replaces the visible label when given. A button with only an icon can still be
  // named this way.
  node.label = std::string(access_label.empty() ? label : access_label);
  node.enabled = live;
  if (style.selected) node.selected = true;
  node.activated = r.clicked;
  node.focused = live && r.focused;
  node.min = a;
  node.max = b;
  access_report(std::move(node));
  return r;
}

// --- Segmented choice row ---

float segmented_button_width(float avail_width, std::size_t n) {
  if (n == 0) return pt(48);
  // Splits the width into n equal shares after n − 1 gaps of 8 points, each at least 48 points.
  // Example: 300 and n = 3 give (300 − 16)/3 ≈ 94.7.
  const float share = (avail_width - pt(8) * static_cast<float>(n - 1)) / static_cast<float>(n);
  return std::max(share, pt(48));
}

std::optional<std::size_t> segmented_row(const Palette& p, std::string_view id, std::span<const SegmentedChoice> choices,
                                         std::optional<std::size_t> selected) {
  std::optional<std::size_t> clicked;
  const float avail = ImGui::GetContentRegionAvail().x;
  // Floored so every button starts on a whole coordinate.
  const float w = std::floor(segmented_button_width(avail, choices.size()));
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::PushID(id.data(), id.data() + id.size());
  {
    FocusRow row;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const SegmentedChoice& c = choices[i];
      ImGui::SetCursorScreenPos(ImVec2(start.x + static_cast<float>(i) * (w + pt(8)), start.y));
      TextButtonStyle style;
      style.selected = selected && *selected == i;
      // The index is pushed, so each button's shared "choice" ID stays unique.
      ImGui::PushID(static_cast<int>(i));
      const Response r = text_button(p, "choice", c.label, style, c.enabled, ImVec2(w, pt(32)));
      ImGui::PopID();
      item_tooltip(c.hover, !c.enabled || !ui_enabled());
      // If several buttons report a click, the last one wins.
      if (r.clicked) clicked = i;
    }
  }
  ImGui::PopID();
  ImGui::SetCursorScreenPos(start);
  // Resets the cursor and reserves the whole row's width (at least 1) by 32 points, because the
  // buttons were placed by setting the cursor directly.
  ImGui::Dummy(ImVec2(std::max(run_width(std::vector<float>(choices.size(), w), pt(8)), 1.0f), pt(32)));
  return clicked;
}

}  // namespace velko::ui
