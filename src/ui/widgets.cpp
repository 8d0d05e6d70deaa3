#include "ui/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace velko::ui {

namespace {

std::vector<AccessNode>& nodes() {
  static std::vector<AccessNode> n;
  return n;
}

std::vector<bool*>& closables() {
  static std::vector<bool*> s;
  return s;
}

int g_unhandled_closes = 0;

}  // namespace

namespace {
bool g_next_frame = false;
}  // namespace

void request_next_frame() { g_next_frame = true; }
bool take_next_frame_request() { return std::exchange(g_next_frame, false); }

namespace {
std::optional<int> g_timed_frame;
}  // namespace

void request_frame_within(int ms) { g_timed_frame = std::max(1, g_timed_frame ? std::min(*g_timed_frame, ms) : ms); }
std::optional<int> take_timed_frame_request() { return std::exchange(g_timed_frame, std::nullopt); }

void access_begin_frame() { nodes().clear(); }
void access_report(AccessNode node) {
  // Behind a blocking window a widget keeps its look but cannot be used.
  if (ui_blocked()) {
    node.enabled = false;
    node.activated = false;
  }
  // Where the widget is drawn: the last item's rectangle unless the widget gave its own.
  const bool placed = node.min.x != 0 || node.min.y != 0 || node.max.x != 0 || node.max.y != 0;
  if (!placed && GImGui && GImGui->CurrentWindow) {
    node.min = ImGui::GetItemRectMin();
    node.max = ImGui::GetItemRectMax();
  }
  nodes().push_back(std::move(node));
}
const std::vector<AccessNode>& access_nodes() { return nodes(); }

ClosableScope::ClosableScope(bool* open) { closables().push_back(open); }
ClosableScope::~ClosableScope() { closables().pop_back(); }
int unhandled_close_requests() { return g_unhandled_closes; }

namespace {
// The disabled-stack depth that a blocked area starts at; 0 outside one.
int g_blocked_level = 0;
}  // namespace

BlockedScope::BlockedScope(bool on) : on_(on) {
  if (!on_) return;
  // The toolkit refuses hover, clicks and focus to the disabled items; the
  // opacity factor of 1 keeps its own widgets from fading.
  ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
  ImGui::BeginDisabled();
  saved_level_ = g_blocked_level;
  g_blocked_level = GImGui->DisabledStackSize;
}

BlockedScope::~BlockedScope() {
  if (!on_) return;
  g_blocked_level = saved_level_;
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
}

bool ui_blocked() { return g_blocked_level > 0 && GImGui->DisabledStackSize >= g_blocked_level; }

bool ui_enabled() {
  ImGuiContext& g = *GImGui;
  if ((g.CurrentItemFlags & ImGuiItemFlags_Disabled) == 0) return true;
  // Disabled only by the blocked area: the widget draws as a live one, and the
  // toolkit keeps it from reacting.
  return g_blocked_level > 0 && g.DisabledStackSize == g_blocked_level;
}

bool item_shows_keyboard_focus() {
  ImGuiContext& g = *GImGui;
  return ImGui::IsItemFocused() && !g.NavDisableHighlight && g.NavId != 0;
}

namespace {

struct FocusRowItem {
  ImGuiID id = 0;
  bool live = false;
  ImRect rect;
  ImGuiWindow* window = nullptr;
};

std::vector<std::vector<FocusRowItem>>& focus_rows() {
  static std::vector<std::vector<FocusRowItem>> rows;
  return rows;
}

float centre_distance(const ImRect& a, const ImRect& b) {
  const ImVec2 ca = a.GetCenter(), cb = b.GetCenter();
  return (ca.x - cb.x) * (ca.x - cb.x) + (ca.y - cb.y) * (ca.y - cb.y);
}

}  // namespace

FocusRow::FocusRow() { focus_rows().emplace_back(); }

FocusRow::FocusRow(std::string_view id) : FocusRow() {
  memory_ = ImGui::GetID(id.data(), id.data() + id.size());
}

namespace {

// The live item of the row nearest to where the focus was; of two as near, the one drawn first.
const FocusRowItem* nearest_live(const std::vector<FocusRowItem>& items, const ImRect& was) {
  const FocusRowItem* best = nullptr;
  for (const FocusRowItem& i : items)
    if (i.live && (!best || centre_distance(i.rect, was) < centre_distance(best->rect, was))) best = &i;
  return best;
}

void move_focus(const FocusRowItem& to) {
  ImGuiContext& g = *GImGui;
  // The focus moves as it is: shown when it was shown, hidden after a click.
  const bool highlight_off = g.NavDisableHighlight, hover_off = g.NavDisableMouseHover;
  ImGui::SetFocusID(to.id, to.window);
  g.NavDisableHighlight = highlight_off;
  g.NavDisableMouseHover = hover_off;
  to.window->NavRectRel[g.NavLayer] = ImGui::WindowRectAbsToRel(to.window, to.rect);
  // The control that has it now was drawn before it moved: one more frame shows it.
  request_next_frame();
}

}  // namespace

FocusRow::~FocusRow() {
  std::vector<FocusRowItem> items = std::move(focus_rows().back());
  focus_rows().pop_back();
  ImGuiContext& g = *GImGui;
  if (memory_ != 0) {
    // The row remembers the control of its own that had the focus in the last frame.
    ImGuiStorage& memory = g.CurrentWindow->StateStorage;
    const auto held = static_cast<ImGuiID>(memory.GetInt(memory_, 0));
    const bool drawn = g.NavId != 0 && std::any_of(items.begin(), items.end(),
                                                   [&](const FocusRowItem& i) { return i.id == g.NavId; });
    if (drawn) {
      memory.SetInt(memory_, static_cast<int>(g.NavId));
    } else if (held == 0 || g.NavId != held || !g.NavWindow) {
      memory.SetInt(memory_, 0);  // the focus is elsewhere
    } else {
      // Its control is gone from the row; the memory stays while no other can take the focus.
      const ImRect was = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]);
      if (const FocusRowItem* best = nearest_live(items, was)) {
        move_focus(*best);
        memory.SetInt(memory_, static_cast<int>(best->id));
      }
      return;
    }
  }
  if (g.NavId == 0) return;
  const auto lost = std::find_if(items.begin(), items.end(),
                                 [&](const FocusRowItem& i) { return i.id == g.NavId && !i.live; });
  if (lost == items.end()) return;
  if (const FocusRowItem* best = nearest_live(items, lost->rect)) move_focus(*best);
}

void focus_row_item(bool live) {
  auto& rows = focus_rows();
  if (rows.empty()) return;
  ImGuiContext& g = *GImGui;
  rows.back().push_back(FocusRowItem{g.LastItemData.ID, live, g.LastItemData.NavRect, g.CurrentWindow});
}

void draw_focus_ring(ImDrawList* draw, ImVec2 min, ImVec2 max, const Palette& p, float outset_pt, float rounding_pt) {
  const float o = pt(outset_pt);
  draw->AddRect(ImVec2(min.x - o, min.y - o), ImVec2(max.x + o, max.y + o), p.accent.u32(), pt(rounding_pt), 0,
                pt(1.5f));
}

void item_tooltip(std::string_view text, bool when_disabled) {
  if (text.empty()) return;
  // The toolkit's tooltip delay also admits disabled items; only some of ours explain themselves.
  if (!when_disabled && (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled)) return;
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip | ImGuiHoveredFlags_AllowWhenDisabled)) return;
  if (begin_tooltip()) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + pt(360.0f) - pt(2 * kTooltipPaddingX));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    end_tooltip();
  }
}

namespace {

// A colour of the style as installed, before anything around the item pushed its own.
ImVec4 installed_colour(ImGuiCol idx) {
  ImGuiContext& g = *GImGui;
  for (const ImGuiColorMod& m : g.ColorStack)
    if (m.Col == idx) return m.BackupValue;
  return g.Style.Colors[idx];
}

float g_alpha_outside_tooltip = 1.0f;

}  // namespace

bool begin_tooltip() {
  ImGuiContext& g = *GImGui;
  // The tooltip takes the look of the style, not what the panel around the item
  // pushed (a panel without margins gave a box no larger than its text, drawn in
  // the panel's own colour). Inside a disabled block it is drawn at full opacity.
  g_alpha_outside_tooltip = g.Style.Alpha;
  if (g.DisabledStackSize > 0) g.Style.Alpha = g.DisabledAlphaBackup;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, pt(kTooltipPaddingX, kTooltipPaddingY));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, pt(1));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, pt(8));
  ImVec4 fill = installed_colour(ImGuiCol_PopupBg);
  fill.w = 1.0f;
  ImGui::PushStyleColor(ImGuiCol_PopupBg, fill);
  ImGui::PushStyleColor(ImGuiCol_Border, installed_colour(ImGuiCol_Border));
  const bool shown = ImGui::BeginTooltip();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  if (!shown) {
    g.Style.Alpha = g_alpha_outside_tooltip;
    return false;
  }
  ImGui::PushFont(font(kBodySize));
  ImGui::PushStyleColor(ImGuiCol_Text, installed_colour(ImGuiCol_Text));
  return true;
}

void end_tooltip() {
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::EndTooltip();
  GImGui->Style.Alpha = g_alpha_outside_tooltip;
}

int grow_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}

void text_at(ImDrawList* draw, float size_pt, ImVec2 pos, ImU32 colour, std::string_view text) {
  ImFont* f = font(size_pt);
  draw->AddText(f, f->FontSize, pos, colour, text.data(), text.data() + text.size());
}

ImVec2 text_size_at(float size_pt, std::string_view text) {
  ImFont* f = font(size_pt);
  return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

ButtonColors icon_button_colors(const Palette& p, Look look, bool live, bool hovered, bool pressed) {
  if (!live) hovered = pressed = false;
  ButtonColors c;
  switch (look) {
    case Look::Plain:
      if (pressed)
        c.fill = p.control_active;
      else if (hovered)
        c.fill = p.control_hover;
      c.icon = (pressed || hovered) ? p.text_primary : p.text_secondary;
      break;
    case Look::Selected:
      c.fill = pressed ? p.control_active : hovered ? p.control_hover : p.control;
      c.border = p.border;
      c.icon = p.text_primary;
      break;
    case Look::Danger:
      if (pressed || hovered) {
        c.fill = pressed ? mix(p.control_active, p.danger, 0.32f) : mix(p.control_hover, p.danger, 0.2f);
        c.border = mix(p.border, p.danger, 0.55f);
        c.icon = p.danger;
      } else {
        c.icon = p.text_secondary;
      }
      break;
  }
  if (!live) c.icon = mix(p.text_muted, p.surface, 0.5f);
  return c;
}

Response icon_button(const Palette& p, const Icon& icon, std::string_view hint, bool enabled, Look look,
                     std::string_view id) {
  const bool live = enabled && ui_enabled();
  const ImVec2 size = pt(32, 32);
  Response r;
  if (id.empty()) {
    ImGui::PushID(icon.uri.c_str());
    ImGui::PushID(hint.data(), hint.data() + hint.size());
  } else {
    ImGui::PushID(id.data(), id.data() + id.size());
    ImGui::PushID("velko-icon-button");
  }
  if (live) {
    r.clicked = ImGui::InvisibleButton("##velko-icon-button", size);
    r.hovered = ImGui::IsItemHovered();
    r.pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    r.focused = item_shows_keyboard_focus();
  } else {
    // Laid out like the live one, but it neither reacts nor takes the focus.
    ImGui::BeginDisabled();
    ImGui::InvisibleButton("##velko-icon-button", size);
    ImGui::EndDisabled();
  }
  focus_row_item(live);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ButtonColors c = icon_button_colors(p, look, live, r.hovered, r.pressed);
  const float rounding = pt(8);
  if (c.fill) draw->AddRectFilled(a, b, c.fill->u32(), rounding);
  if (c.border) {
    const float half = pt(1) * 0.5f;
    draw->AddRect(ImVec2(a.x + half, a.y + half), ImVec2(b.x - half, b.y - half), c.border->u32(), rounding, 0, pt(1));
  }
  if (live && r.focused) draw_focus_ring(draw, a, b, p);
  draw_icon_centered(draw, icon, ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f), c.icon.u32());
  if (live && r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  item_tooltip(hint, !live);
  AccessNode node{AccessRole::Button, std::string(hint), live, std::nullopt, r.clicked};
  node.min = a;
  node.max = b;
  node.focused = live && r.focused;
  access_report(std::move(node));
  ImGui::PopID();
  ImGui::PopID();
  return r;
}

void close_window_button(const Palette& p, bool enabled) {
  if (!icon_button(p, icon("x"), "Закрыть окно", enabled, Look::Danger).clicked) return;
  auto& stack = closables();
  if (stack.empty() || !stack.back()) {
    ++g_unhandled_closes;
    std::fprintf(stderr, "velko: \"Закрыть окно\" outside a closable window\n");
    return;
  }
  *stack.back() = false;
}

void show_side_section_header(std::string_view title, const Palette& p, bool close_enabled) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float avail = std::max(ImGui::GetContentRegionAvail().x, pt(32));
  const ImVec2 title_size = text_size_at(kHeadingSize, title);
  const float row_h = std::max(pt(32), title_size.y);
  text_at(ImGui::GetWindowDrawList(), kHeadingSize, ImVec2(start.x, start.y + (row_h - title_size.y) * 0.5f),
          p.text_primary.u32(), title);
  ImGui::SetCursorScreenPos(ImVec2(start.x + avail - pt(32), start.y + (row_h - pt(32)) * 0.5f));
  close_window_button(p, close_enabled);
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(std::max(avail - pt(32) - pt(8), 1.0f), row_h));
}

}  // namespace velko::ui
