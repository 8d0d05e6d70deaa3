/*
 * Draws the program's own title bar and returns the command clicked in it. title_bar_layout places
 * the right-hand cells in points, from the window edge leftwards, and show_title_bar scales them
 * to pixels and submits the buttons left to right. The button helpers share interact for
 * hit-testing and keyboard focus, and report_button for the accessibility node each one adds.
 * Minimise, maximise and close go straight to WindowControls; every other click becomes the
 * returned TitleBarAction.
 */
#include "ui/title_bar.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace velko::ui {

namespace {

// GetColorU32 multiplies the colour's alpha by the style's current Alpha, so the bar fades along
// with the rest of the frame.
ImU32 col(const Rgba& c) { return ImGui::GetColorU32(c.vec4()); }

// width applies in a wide bar and narrow_width in a bar narrower than kNarrowBarWidth; gap is the
// empty space to the cell's right.
struct CellSpec {
  std::string_view id;
  float width, narrow_width, gap;
};

// From the right edge leftwards; the gap is to the right neighbour (or the window edge).
constexpr CellSpec kRightCells[] = {
    {"velko-close", 32, 32, 8},    {"velko-maximize", 32, 32, 4}, {"velko-minimize", 32, 32, 4},
    {"velko-theme", 32, 32, 4},    {"velko-logs", 32, 32, 4},     {"velko-explorer", 32, 32, 4},
    {"velko-export", 120, 44, 12}, {"velko-youtube", 94, 32, 12}, {"velko-report", 88, 32, 8},
    {"velko-auto", 76, 32, 8},
};

// Clicks, hover, press and keyboard focus of a rectangle under an id.
Response interact(std::string_view id, ImVec2 min, ImVec2 max) {
  Response r;
  ImGui::SetCursorScreenPos(min);
  // The cell's id is pushed as a range, so each cell's "##cell" button gets its own toolkit id.
  ImGui::PushID(id.data(), id.data() + id.size());
  // Each side is kept at least 1, so a collapsed rectangle still submits an item with a size.
  r.clicked = ImGui::InvisibleButton("##cell", ImVec2(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f)));
  ImGui::PopID();
  r.hovered = ImGui::IsItemHovered();
  // Pressed counts only while the left mouse button is held, not while keyboard activation holds
  // the item active.
  r.pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  r.focused = item_shows_keyboard_focus();
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r;
}

void inner_border(ImDrawList* draw, ImVec2 a, ImVec2 b, ImU32 c, float rounding_pt) {
  // The 1pt stroke is inset by half its width, so it lies wholly inside the rectangle.
  const float half = pt(1) * 0.5f;
  draw->AddRect(ImVec2(a.x + half, a.y + half), ImVec2(b.x - half, b.y - half), c, pt(rounding_pt), 0, pt(1));
}

// What a button of the bar tells assistive technology, and the tests, of itself.
void report_button(std::string label, bool enabled, const Response& r) {
  AccessNode node(AccessRole::Button, std::move(label), enabled, std::nullopt, r.clicked);
  node.focused = r.focused;
  access_report(std::move(node));
}

ImVec2 centre(ImVec2 a, ImVec2 b) { return ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f); }

// The icon of a framed cell: 17 points from its left edge when there is room for a label.
float icon_x(ImVec2 a, ImVec2 b) { return (b.x - a.x) > pt(32) + 0.5f ? a.x + pt(17) : (a.x + b.x) * 0.5f; }

// This uses the same test as icon_x: a cell over 32pt wide (0.5 absorbs float error) shows its
// label, so a narrow 32pt cell shows only its icon.
bool has_label(ImVec2 a, ImVec2 b) { return (b.x - a.x) > pt(32) + 0.5f; }

void label_at(ImDrawList* draw, ImVec2 a, ImVec2 b, float dx_pt, const Palette& p, std::string_view text) {
  const ImVec2 size = text_size_at(13, text);
  text_at(draw, 13, ImVec2(a.x + pt(dx_pt), (a.y + b.y - size.y) * 0.5f), col(p.text_primary), text);
}

}  // namespace

const BarCell* TitleBarLayout::find(std::string_view id) const {
  for (const BarCell& c : cells)
    if (c.id == id) return &c;
  return nullptr;
}

// Example: x1=1000 in a wide bar gives close 960–992, maximise 924–956 and minimise 888–920. With
// height 48, c=32 and top=y0+8, so the buttons span y0+8 to y0+40.
TitleBarLayout title_bar_layout(float x0, float x1, float y0, float height, bool has_youtube) {
  TitleBarLayout l;
  const float h = std::min(height, kTitleBarHeight);
  const float c = std::min(h, 32.0f);
  // The vertical span never starts less than 6pt below the bar's top, however low the bar is.
  l.top = std::max(y0 + h / 2 - c / 2, y0 + 6);
  l.bottom = l.top + c;
  l.narrow = (x1 - x0) < kNarrowBarWidth;
  float right_edge = x1;
  for (const CellSpec& s : kRightCells) {
    // Without a YouTube button the cells to its left move right by its width and gap.
    if (s.id == "velko-youtube" && !has_youtube) continue;
    const float right = right_edge - s.gap;
    const float left = right - (l.narrow ? s.narrow_width : s.width);
    l.cells.push_back(BarCell{s.id, left, right});
    right_edge = left;
  }
  return l;
}

Response title_bar_button(const Palette& p, ImVec2 a, ImVec2 b, std::string_view id, const Icon& icon,
                          std::string_view text, bool close_look) {
  const bool enabled = ui_enabled();
  Response r = interact(id, a, b);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ButtonColors c =
      icon_button_colors(p, close_look ? Look::Danger : Look::Plain, true, r.hovered, r.pressed);
  if (c.fill) draw->AddRectFilled(a, b, col(*c.fill), pt(8));
  if (c.border) inner_border(draw, a, b, col(*c.border), 8);
  if (r.focused) draw_focus_ring(draw, a, b, p);
  draw_icon_centered(draw, icon, centre(a, b), col(c.icon));
  item_tooltip(text);
  report_button(std::string(text), enabled, r);
  return r;
}

Response show_bar_button(const Palette& p, ImVec2 a, ImVec2 b, std::string_view id, std::string_view label) {
  const bool enabled = ui_enabled();
  Response r = interact(id, a, b);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Pressed wins over hovered, and hovered over the plain control colour.
  const Rgba& fill = r.pressed ? p.control_active : r.hovered ? p.control_hover : p.control;
  draw->AddRectFilled(a, b, col(fill), pt(8));
  inner_border(draw, a, b, col(r.focused ? p.accent : p.border), 8);
  report_button(std::string(label), enabled, r);
  return r;
}

Response show_bar_text_button(const Palette& p, ImVec2 a, ImVec2 b, std::string_view id, std::string_view label,
                              const Icon& icon, std::string_view second_line) {
  // show_bar_button draws the frame and reports the node; the icon and label are drawn over it.
  Response r = show_bar_button(p, a, b, id, label);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw_icon_centered(draw, icon, ImVec2(icon_x(a, b), (a.y + b.y) * 0.5f), col(p.text_primary));
  // The label starts 31pt from the left edge, past the icon centred at 17pt.
  if (has_label(a, b)) label_at(draw, a, b, 31, p, label);
  if (second_line.empty()) {
    item_tooltip(label);
  } else {
    std::string text(label);
    text += "\n";
    text += second_line;
    item_tooltip(text);
  }
  return r;
}

Response show_export_button(const Palette& p, ImVec2 a, ImVec2 b, bool enabled_flag) {
  // The button is live only when the caller allows export and no blocked area disables it.
  const bool enabled = enabled_flag && ui_enabled();
  constexpr std::string_view kLabel = "Экспортировать";
  Response r;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  Rgba content;
  if (enabled) {
    r = interact("velko-export", a, b);
    const Rgba black = rgb(0x000000);
    // Hover darkens the accent by 7% towards black and press by 14%.
    const Rgba fill = r.pressed ? mix(p.accent, black, 0.14f) : r.hovered ? mix(p.accent, black, 0.07f) : p.accent;
    draw->AddRectFilled(a, b, col(fill), pt(8));
    content = p.on_accent;
    if (r.focused) draw_focus_ring(draw, a, b, p, 2.0f, 10.0f);
  } else {
    // Laid out in a disabled block: it neither reacts nor takes the focus.
    ImGui::BeginDisabled();
    // The rectangle is still submitted so it takes its layout place and can be hit-tested; r stays
    // default, so clicked remains false.
    interact("velko-export", a, b);
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    ImGui::EndDisabled();
    // Only over the button itself: the buttons drawn before keep their hand.
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
    draw->AddRectFilled(a, b, col(p.control), pt(8));
    inner_border(draw, a, b, col(p.border), 8);
    content = p.text_muted;
  }
  // A narrow export cell is exactly 44pt wide and shows the scissors icon; the 120pt wide cell
  // shows the centred label instead.
  if ((b.x - a.x) <= pt(44) + 0.5f) {
    draw_icon_centered(draw, icon("scissors"), centre(a, b), col(content));
  } else {
    const ImVec2 size = text_size_at(13, kLabel);
    text_at(draw, 13, ImVec2((a.x + b.x - size.x) * 0.5f, (a.y + b.y - size.y) * 0.5f), col(content), kLabel);
  }
  if (enabled)
    item_tooltip(kLabel);
  else
    item_tooltip("Экспорт сейчас недоступен", true);
  report_button(std::string(kLabel), enabled, r);
  return r;
}

std::optional<TitleBarAction> show_title_bar(ImVec2 origin, float width, float height, const Palette& p, bool light,
                                             bool export_available, const std::optional<YouTubeButtonContent>& youtube,
                                             WindowControls& window) {
  // The layout works in points; s converts its results back to toolkit pixels.
  const float s = pixels_per_point();
  const float h = std::min(height, pt(kTitleBarHeight));
  // A zero-wide or zero-high area draws nothing and submits no items.
  if (width <= 0 || h <= 0) return std::nullopt;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float x0 = origin.x, y0 = origin.y, x1 = origin.x + width;

  draw->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y0 + h), col(p.surface));
  draw->AddRectFilled(ImVec2(x0, y0 + h - pt(1)), ImVec2(x1, y0 + h), col(p.border));

  // Logo and product name; they lie in the caption and drag the window with it.
  const float mid = y0 + h * 0.5f;
  const ImVec2 logo_a(x0 + pt(12), mid - pt(14)), logo_b(x0 + pt(40), mid + pt(14));
  draw->AddRectFilled(logo_a, logo_b, col(p.control), pt(8));
  draw_icon_centered(draw, icon("scissors"), centre(logo_a, logo_b), col(p.text_secondary));
  const ImVec2 name_size = text_size_at(22, "Velko");
  text_at(draw, 22, ImVec2(x0 + pt(48), mid - name_size.y * 0.5f), col(p.text_primary), "Velko");

  // Pixels are divided by s, so the narrow test sees points. For example, s=2 and 1400px give a
  // 700pt bar, which is narrow.
  const TitleBarLayout l = title_bar_layout(x0 / s, x1 / s, y0 / s, h / s, youtube.has_value());
  auto rect = [&](std::string_view id, ImVec2& a, ImVec2& b) {
    const BarCell* c = l.find(id);
    // find must return a cell here, so the YouTube cell is looked up only when the YouTube button
    // is present in the layout too.
    a = ImVec2(c->left * s, l.top * s);
    b = ImVec2(c->right * s, l.bottom * s);
  };

  std::optional<TitleBarAction> action;
  using K = TitleBarAction::Kind;
  ImVec2 a, b;
  ImGui::PushID("velko-title-bar");

  // Submitted as they stand, left to right: Tab goes through them in this order.
  rect("velko-auto", a, b);
  // A later click in the same frame overwrites action, so at most one command is returned.
  if (show_bar_text_button(p, a, b, "velko-auto", "Авто", icon("robot"),
                           "Экспортировать отрезки, загрузить на YouTube, скопировать ссылку и открыть репорт")
          .clicked)
    action = TitleBarAction{K::StartAuto, {}};

  rect("velko-report", a, b);
  if (show_bar_text_button(p, a, b, "velko-report", "Репорт", icon("flag")).clicked)
    action = TitleBarAction{K::OpenReportForm, std::string(kReportFormLink)};

  if (youtube) {
    rect("velko-youtube", a, b);
    // The tooltip is attached to the item just submitted, the YouTube cell.
    if (show_bar_button(p, a, b, "velko-youtube", youtube->label).clicked) action = TitleBarAction{K::ToggleYouTubeWindow, {}};
    item_tooltip(youtube->label);
    const ImVec2 ic(icon_x(a, b), (a.y + b.y) * 0.5f);
    if (youtube->avatar) {
      // The avatar is a 20pt square centred where the icon would be, with a faint ring just inside
      // its edge.
      svg_icon(draw, Image{*youtube->avatar, col(rgb(0xFFFFFF)), 10.0f}, ImVec2(ic.x - pt(10), ic.y - pt(10)),
               ImVec2(ic.x + pt(10), ic.y + pt(10)));
      // An alpha of 26 out of 255 keeps the ring faint: dark on a light theme and light on a dark
      // one.
      const ImU32 ring = light ? IM_COL32(0, 0, 0, 26) : IM_COL32(255, 255, 255, 26);
      draw->AddCircle(ic, pt(9.5f), ring, 0, pt(1));
    } else {
      draw_icon_centered(draw, icon("movie"), ic, col(p.text_secondary));
    }
    if (has_label(a, b)) label_at(draw, a, b, 33, p, "YouTube");
  }

  rect("velko-export", a, b);
  if (show_export_button(p, a, b, export_available).clicked) action = TitleBarAction{K::OpenExportWindow, {}};

  rect("velko-explorer", a, b);
  if (title_bar_button(p, a, b, "velko-explorer", icon("folder-open"), "Проводник", false).clicked)
    action = TitleBarAction{K::OpenExplorerDialog, {}};

  rect("velko-logs", a, b);
  if (title_bar_button(p, a, b, "velko-logs", icon("file-text"), "Журнал", false).clicked)
    action = TitleBarAction{K::ToggleLogWindow, {}};

  rect("velko-theme", a, b);
  if (title_bar_button(p, a, b, "velko-theme", icon(light ? "moon" : "sun"), light ? "Тёмная тема" : "Светлая тема",
                       false)
          .clicked)
    action = TitleBarAction{K::ToggleTheme, {}};

  rect("velko-minimize", a, b);
  if (title_bar_button(p, a, b, "velko-minimize", icon("minus"), "Свернуть", false).clicked) window.minimize();

  // When the window system cannot tell, the window counts as not maximised, so the button offers
  // to maximise.
  const bool maximized = window.maximized().value_or(false);
  rect("velko-maximize", a, b);
  if (title_bar_button(p, a, b, "velko-maximize", icon(maximized ? "squares" : "square"),
                       maximized ? "Восстановить" : "Развернуть", false)
          .clicked)
    window.set_maximized(!maximized);

  rect("velko-close", a, b);
  if (title_bar_button(p, a, b, "velko-close", icon("x"), "Закрыть", true).clicked) window.close();

  ImGui::PopID();
  // Claim the bar's area for the layout.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, h));
  return action;
}

}  // namespace velko::ui
