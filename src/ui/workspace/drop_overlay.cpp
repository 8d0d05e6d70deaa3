/*
 * Builds the layer shown while files are dragged over the window. drop_names_text turns the
 * dragged paths into one short line of names, drop_card_layout centres a card in points, and
 * show_drop_overlay draws the upload icon, the title and the wrapped names centred in the current
 * area. show_drop_hover_overlay opens a window over the whole work area that takes no input, dims
 * it, draws the card, and centres the content in a child inside the card. drop_overlay_height
 * repeats show_drop_overlay's vertical steps so that the content can be centred, so a change to
 * one needs the same change to the other.
 */
#include "ui/workspace/drop_overlay.hpp"

#include <fmt/format.h>

#include <imgui_internal.h>

#include <algorithm>

#include "platform/os.hpp"
#include "ui/icons.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

namespace {

constexpr std::string_view kTitle = "Отпустите файлы для импорта";

// The names cut into lines that fit the width, each as [begin, end).
std::vector<std::string_view> wrapped_lines(std::string_view names, float width) {
  std::vector<std::string_view> lines;
  ImFont* f = font(12);
  const char* s = names.data();
  const char* end = names.data() + names.size();
  while (s < end) {
    // With a scale of 1.0, the font returns the point where the text must break to fit within
    // `width`.
    const char* cut = f->CalcWordWrapPositionA(1.0f, s, end, width);
    // When not even the first character fits, the cut equals the start; stepping one byte forward
    // makes sure the loop always moves on.
    if (cut == s) ++cut;
    lines.emplace_back(s, static_cast<std::size_t>(cut - s));
    // Spaces at a break are dropped, so that each following line begins with a word.
    s = cut;
    while (s < end && *s == ' ') ++s;
  }
  return lines;
}

}  // namespace

std::string drop_display_name(const std::filesystem::path& p) {
  std::string name = platform::path_to_utf8(p.filename());
  if (name.empty()) return "Файл";
  return name;
}

std::string drop_names_text(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  std::size_t count = 0;
  for (const auto& p : paths) {
    if (p.empty()) continue;
    // Only the first three names are written, but every non-empty path is counted: with five paths
    // the text is "a, b, c" and then ", и ещё 2".
    if (count < 3) {
      if (count) out += ", ";
      out += drop_display_name(p);
    }
    ++count;
  }
  if (count > 3) out += fmt::format(", и ещё {}", count - 3);
  return out;
}

DropCardLayout drop_card_layout(float w, float h) {
  // Example: in a window 400 × 300, the card is 352 wide (400 − 48) and 160 tall (220, clamped).
  // In a window 200 wide it is still 256 wide, so x0 becomes −28 and the card runs past the edges.
  const float cw = std::clamp(w - 48, 256.0f, 448.0f);
  const float ch = std::clamp(h - 80, 128.0f, 160.0f);
  DropCardLayout l;
  l.card = Rect{(w - cw) / 2, (h - ch) / 2, (w + cw) / 2, (h + ch) / 2};
  l.content = Rect{l.card.x0 + 16, l.card.y0 + 16, l.card.x1 - 16, l.card.y1 - 16};
  return l;
}

float drop_overlay_height(std::string_view names, float width) {
  // This uses the same 32-point floor as show_drop_overlay, so both break the names into the same
  // number of lines.
  const auto lines = wrapped_lines(names, std::max(width, pt(32)));
  // The sum follows show_drop_overlay step by step: 8 above the icon, the 24 icon, 8 below it, the
  // title's height, 4 more, and one font height for each names line.
  return pt(8) + pt(24) + pt(8) + text_size_at(16, kTitle).y + pt(4) +
         static_cast<float>(lines.size()) * font(12)->FontSize;
}

void show_drop_overlay(std::string_view names, const Rgba& title_colour, const Rgba& icon_colour,
                       const Rgba& names_colour) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, pt(32));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  float y = start.y + pt(8);
  const ImVec2 icon_min(start.x + (width - pt(24)) * 0.5f, y);
  svg_icon(draw, Image{icon("upload"), icon_colour.u32()}, icon_min, ImVec2(icon_min.x + pt(24), icon_min.y + pt(24)));
  y += pt(24) + pt(8);
  const ImVec2 ts = text_size_at(16, kTitle);
  // The max with 0 keeps a title wider than the area starting at the area's left edge instead of
  // left of it.
  text_at(draw, 16, ImVec2(start.x + std::max((width - ts.x) * 0.5f, 0.0f), y), title_colour.u32(), kTitle);
  y += ts.y + pt(4);
  // The names wrap, each line centred.
  ImFont* f = font(12);
  for (const std::string_view line : wrapped_lines(names, width)) {
    const ImVec2 ls = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, line.data(), line.data() + line.size());
    draw->AddText(f, f->FontSize, ImVec2(start.x + std::max((width - ls.x) * 0.5f, 0.0f), y), names_colour.u32(),
                  line.data(), line.data() + line.size());
    y += f->FontSize;
  }
  // Text drawn straight to the draw list does not move the cursor, so this item takes up the drawn
  // height in the layout.
  ImGui::Dummy(ImVec2(width, y - start.y));
  access_report(AccessNode{AccessRole::Label, std::string(kTitle)});
  access_report(AccessNode{AccessRole::Label, std::string(names)});
}

void show_drop_hover_overlay(const std::vector<std::filesystem::path>& hovered, const Palette& p) {
  const std::string names = drop_names_text(hovered);
  // An empty list, or one of empty paths only, shows no layer at all.
  if (names.empty()) return;
  // The work area: the line of a refused close stays in front of it.
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The card's rules are in points: the work size is divided by this factor, and the resulting
  // rectangles are multiplied by it again to draw.
  const float s = pixels_per_point();
  ImGui::SetNextWindowPos(vp->WorkPos);
  ImGui::SetNextWindowSize(vp->WorkSize);
  // Both pushes are popped after End, whichever way Begin turns out.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // NoInputs lets the pointer pass through to the windows below; NoFocusOnAppearing and NoNav
  // leave the keyboard focus where it was.
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  if (ImGui::Begin("velko-drop-overlay", nullptr, kFlags)) {
    // Above every other window, modal ones included, while it shows.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 o = vp->WorkPos;
    draw->AddRectFilled(o, ImVec2(o.x + vp->WorkSize.x, o.y + vp->WorkSize.y), IM_COL32(0, 0, 0, 0x73));
    const DropCardLayout l = drop_card_layout(vp->WorkSize.x / s, vp->WorkSize.y / s);
    const ImVec2 a(o.x + l.card.x0 * s, o.y + l.card.y0 * s), b(o.x + l.card.x1 * s, o.y + l.card.y1 * s);
    draw->AddRectFilled(a, b, p[1].u32(), pt(12));
    draw->AddRect(a, b, p[9].u32(), pt(12), 0, pt(1));
    const ImVec2 c0(o.x + l.content.x0 * s, o.y + l.content.y0 * s), c1(o.x + l.content.x1 * s, o.y + l.content.y1 * s);
    // The height is measured at the content's pixel width, so that the content can be centred
    // vertically in the card.
    const float height = drop_overlay_height(names, c1.x - c0.x);
    ImGui::SetCursorScreenPos(c0);
    if (ImGui::BeginChild("velko-drop-card", ImVec2(c1.x - c0.x, c1.y - c0.y), ImGuiChildFlags_None,
                          kFlags)) {
      // When the content is taller than the card, the max keeps it at the top, and the child clips
      // whatever falls outside.
      ImGui::SetCursorScreenPos(ImVec2(c0.x, c0.y + std::max((c1.y - c0.y - height) * 0.5f, 0.0f)));
      show_drop_overlay(names, p[6], p[7], p[8]);
    }
    // EndChild and End are called even when their Begin returned false, as the toolkit requires.
    ImGui::EndChild();
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
}

}  // namespace velko::ui
