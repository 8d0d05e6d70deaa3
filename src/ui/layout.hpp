#pragma once
// Layout helpers shared by the workspace, the export window and the other panels:
// text items at the sizes of the font table, framed blocks, aligned rows, one-line
// labels cut short, hover texts of disabled items and the segmented choice row.
//
// Positions are toolkit coordinates (pixels); sizes named *_pt are points and are
// turned into pixels with pt().
#include <imgui.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

// Points for a length in toolkit pixels.
inline float to_pt(float pixels) { return pixels / pixels_per_point(); }

// --- Text at the sizes of the font table ---

// A font of the monospace style. Segoe UI draws it when installed (its digits
// have one width); the toolkit's own font, monospace itself, otherwise.
ImFont* mono_font(float size_pt);
ImVec2 mono_text_size(float size_pt, std::string_view text);
void mono_text_at(ImDrawList* draw, float size_pt, ImVec2 pos, ImU32 colour, std::string_view text);

// A text item (never formatted) at a size and colour; `mono` picks the monospace style.
void text_item(std::string_view text, float size_pt, const Rgba& colour, bool mono = false);
// The same, wrapped at the right edge of the content region.
void wrapped_text_item(std::string_view text, float size_pt, const Rgba& colour);

// --- Content width ---

// Narrows the content region's right edge (to `right`, toolkit x) for its lifetime,
// so that available widths, item widths and child areas inside stop there.
class ContentRightScope {
 public:
  explicit ContentRightScope(float right);
  ~ContentRightScope();
  ContentRightScope(const ContentRightScope&) = delete;
  ContentRightScope& operator=(const ContentRightScope&) = delete;

 private:
  float saved_content_ = 0, saved_work_ = 0;
};

// --- Framed blocks ---

struct FrameStyle {
  std::optional<Rgba> fill;  // nothing: not filled
  Rgba outline;
  float outline_pt = 1;
  float rounding_pt = 12;
  float margin_x_pt = 12;  // left and right
  float margin_y_pt = 8;   // top and bottom
};
// The shared frame of the workspace's blocks: outline colour 5, radius 12, margins 12 and 8.
FrameStyle block_frame(const Palette& p, std::optional<Rgba> fill = std::nullopt);

// A block that takes the whole available width and wraps its contents in a frame:
// construct it, draw the contents, and let it go. The frame is painted behind the
// contents. The content width inside is the available width less both margins.
class FramedBlock {
 public:
  explicit FramedBlock(const FrameStyle& style);
  ~FramedBlock();
  FramedBlock(const FramedBlock&) = delete;
  FramedBlock& operator=(const FramedBlock&) = delete;

  // The outer rectangle of the last finished block (toolkit coordinates).
  struct Rect {
    ImVec2 min, max;
  };
  static Rect last_rect();

 private:
  FrameStyle style_;
  ImVec2 origin_;
  float outer_width_ = 0;
  ImDrawListSplitter splitter_;
  std::optional<ContentRightScope> narrow_;
};

// --- Rows ---

enum class Align { Left, Centre, Right };

// The left edge of a run `width` wide aligned within [left, right]; never left of `left`.
float aligned_left(float left, float right, float width, Align align);
// The width of items laid side by side with a gap between neighbours.
float run_width(std::span<const float> widths, float gap);

// One row `height` high across the available width holding a run of items of known
// total width, aligned; each item placed with next() is vertically centred. When it
// ends, the cursor stands below the row.
class Row {
 public:
  Row(float content_width, float height, Align align, float gap);
  ~Row();
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  // Places the cursor for the next item of this size; returns its top-left corner.
  ImVec2 next(ImVec2 item_size);
  // Extra space before the next item.
  void skip(float width) { x_ += width; }
  float top() const { return top_; }
  float height() const { return height_; }

 private:
  ImVec2 start_;
  float avail_ = 0, top_ = 0, height_ = 0, gap_ = 0, x_ = 0;
  bool first_ = true;
};

// --- One-line labels ---

// The longest prefix of the text, cut at a character boundary and followed by "…",
// whose measured width fits; the text itself when it fits. `measure` gives widths.
std::string cut_to_width(std::string_view text, float max_width, const std::function<float(std::string_view)>& measure);

// A single-line label filling at most `max_width` (the available width when ≤ 0),
// cut short with "…" when too long. Its hover text is `hover`, or the whole text when
// the label was cut and no hover is given. Returns the label's width.
float one_line_label(std::string_view id, std::string_view text, float size_pt, const Rgba& colour,
                     std::string_view hover = {}, float max_width = 0, bool mono = false);

// --- Disabled items ---

// Draws what is built in its lifetime disabled when `disabled` is true.
class DisabledScope {
 public:
  explicit DisabledScope(bool disabled) : on_(disabled) {
    if (on_) ImGui::BeginDisabled();
  }
  ~DisabledScope() {
    if (on_) ImGui::EndDisabled();
  }
  DisabledScope(const DisabledScope&) = delete;
  DisabledScope& operator=(const DisabledScope&) = delete;

 private:
  bool on_;
};

// The last item's hover text: `enabled_text` while it is enabled, `disabled_text`
// (which shows over the disabled item) while it is not.
void item_hover(std::string_view enabled_text, std::string_view disabled_text);
// True when the last item was drawn disabled.
bool last_item_disabled();

// --- Framed text buttons ---

struct TextButtonStyle {
  float text_pt = 12;
  float min_width_pt = 0;
  float min_height_pt = 32;
  float rounding_pt = 8;
  float padding_x_pt = 12;
  bool selected = false;
  std::optional<Icon> icon;  // drawn 16 × 16 before the text, 8 points apart
  std::optional<Rgba> icon_tint;
};
// The size of a framed text button for its label (toolkit pixels).
ImVec2 text_button_size(std::string_view label, const TextButtonStyle& style);
// A framed button with a label (and an optional icon), the toolkit's fill for its
// state or the selected fill; describes itself with `access_label` (the label when empty).
Response text_button(const Palette& p, std::string_view id, std::string_view label, const TextButtonStyle& style,
                     bool enabled, ImVec2 size = ImVec2(0, 0), std::string_view access_label = {});

// --- Segmented choice row ---

struct SegmentedChoice {
  std::string label;
  std::string hover;  // also the disabled hover of a disabled choice
  bool enabled = true;
};

// The width of each button for n choices in the available width: the share of the
// width after the 8-point gaps, at least 48 points.
float segmented_button_width(float avail_width, std::size_t n);

// Choices side by side in a row 32 points high, 8 points apart, 12-point labels,
// corner radius 8, the selected one drawn selected. Returns the clicked enabled choice.
std::optional<std::size_t> segmented_row(const Palette& p, std::string_view id, std::span<const SegmentedChoice> choices,
                                         std::optional<std::size_t> selected);

}  // namespace velko::ui
