#pragma once
// Widgets shared by the title bar, the log window, the library and the other windows.
#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/icons.hpp"
#include "ui/style.hpp"

namespace velko::ui {

// --- Accessible descriptions ---
// The toolkit has no screen-reader bridge, so the program's own widgets describe
// themselves into a list that is rebuilt every frame.

enum class AccessRole { Button, Slider, Label, TextField };

struct AccessNode {
  AccessNode() = default;
  AccessNode(AccessRole r, std::string l, bool e = true, std::optional<bool> s = std::nullopt, bool a = false)
      : role(r), label(std::move(l)), enabled(e), selected(s), activated(a) {}

  AccessRole role = AccessRole::Button;
  std::string label;
  bool enabled = true;
  std::optional<bool> selected;
  bool activated = false;  // clicked or activated in this frame (announced)
  bool focused = false;    // holds the keyboard focus and shows it
  std::optional<double> value;  // a slider's value
  std::string text;             // a text field's content
  ImVec2 min, max;              // where it is drawn (toolkit coordinates)
};

void access_begin_frame();
void access_report(AccessNode node);
const std::vector<AccessNode>& access_nodes();

// --- Frames ---
// A view whose state changed after it was drawn (an edit applied at the end of
// the frame) asks for one more frame, so that the change shows at once; the frame
// loop takes the request when it decides how long to sleep.
void request_next_frame();
bool take_next_frame_request();
// A view that animates for as long as it is shown (a turning spinner) asks for
// a frame within this many milliseconds: a timed wake-up, so the loop does not
// paint it as fast as it can and still sleeps between its steps.
void request_frame_within(int ms);
// The soonest such request since the last call, or nothing.
std::optional<int> take_timed_frame_request();

// --- Closable containers ---
// A window that close_window_button may close registers its open flag for the
// time its contents are built; the innermost one is the nearest.
class ClosableScope {
 public:
  explicit ClosableScope(bool* open);
  ~ClosableScope();
  ClosableScope(const ClosableScope&) = delete;
  ClosableScope& operator=(const ClosableScope&) = delete;
};
// Close requests that found no container (each one is a warning on standard error).
int unhandled_close_requests();

// --- Widgets ---

enum class Look { Plain = 0, Selected = 1, Danger = 2 };

struct Response {
  bool clicked = false;
  bool hovered = false;
  bool pressed = false;
  bool focused = false;
};

struct ButtonColors {
  std::optional<Rgba> fill;
  std::optional<Rgba> border;
  Rgba icon;
};

// The colours of icon_button for a state; a button that is not live counts as idle.
ButtonColors icon_button_colors(const Palette& p, Look look, bool live, bool hovered, bool pressed);

// True when the current UI area is enabled (not inside a disabled block). A
// blocked area (below) counts as enabled, so that its widgets keep their look.
bool ui_enabled();

// The main window's area behind a blocking window: it draws exactly as it does
// otherwise, but nothing in it reacts to the pointer or the keyboard, and its
// widgets describe themselves as unusable.
class BlockedScope {
 public:
  explicit BlockedScope(bool on);
  ~BlockedScope();
  BlockedScope(const BlockedScope&) = delete;
  BlockedScope& operator=(const BlockedScope&) = delete;

 private:
  bool on_;
  int saved_level_ = 0;
};
// True inside a blocked area; keys read outside the toolkit's items check it.
bool ui_blocked();

// A 32 × 32 button with a 16 × 16 icon, a tooltip and an accessible label. Its
// widget id is `id`, or the icon and the hint when `id` is empty: a button whose
// icon or hint changes with its state passes a fixed id, so that it keeps the
// keyboard focus across the change.
Response icon_button(const Palette& p, const Icon& icon, std::string_view hint, bool enabled, Look look,
                     std::string_view id = {});
// "Закрыть окно": closes the nearest closable container.
void close_window_button(const Palette& p, bool enabled);
// A heading with the close button at the right end of the row.
void show_side_section_header(std::string_view title, const Palette& p, bool close_enabled);

// A row of controls (the player's transport buttons, a toolbar, a row of
// choices). When the control that holds the keyboard focus is drawn disabled
// (Space on "Переместить позже" makes the segment the last one), the focus goes
// to the nearest enabled control of the row: it stays in view, and the next Tab
// or Shift+Tab goes on from there instead of from wherever the toolkit lands.
// The shared buttons enter themselves into the innermost row open around them.
class FocusRow {
 public:
  FocusRow();
  // A row with an id (unique in the current id scope and window) also keeps the
  // focus when the control that holds it is no longer drawn (a job's cancel
  // button gives way to its retry): the nearest enabled control of the row takes
  // it, at once or as soon as the row has one again.
  explicit FocusRow(std::string_view id);
  ~FocusRow();
  FocusRow(const FocusRow&) = delete;
  FocusRow& operator=(const FocusRow&) = delete;

 private:
  ImGuiID memory_ = 0;
};
// Enters the last item into the innermost open row, if any; `live` tells
// whether it could take the focus in this frame.
void focus_row_item(bool live);

// Helpers of the custom widgets.
void draw_focus_ring(ImDrawList* draw, ImVec2 min, ImVec2 max, const Palette& p, float outset_pt = -0.75f,
                     float rounding_pt = 8.0f);
// True when the last item holds the keyboard focus and the focus is shown.
bool item_shows_keyboard_focus();
// The tooltip of the last item, wrapped at 360 points; also over a disabled item.
// It has its own margins, fill and border whatever the area around it pushed, and
// stays inside the main window.
void item_tooltip(std::string_view text, bool when_disabled = false);
// Opens the tooltip window in the program's look; true when it is shown. Pair with end_tooltip().
bool begin_tooltip();
void end_tooltip();
// The margins of a tooltip's text inside its box, in points.
inline constexpr float kTooltipPaddingX = 8, kTooltipPaddingY = 6;
// Text at a given size in points.
// The text fields' resize callback for a std::string given as their user data:
// the field edits the string in place, at any length.
int grow_string(ImGuiInputTextCallbackData* data);

void text_at(ImDrawList* draw, float size_pt, ImVec2 pos, ImU32 colour, std::string_view text);
ImVec2 text_size_at(float size_pt, std::string_view text);

}  // namespace velko::ui
