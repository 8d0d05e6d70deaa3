/*
 * Builds the drag-and-drop hint: the hovered paths become display names, the names are joined into
 * one line, and that line is drawn on a card centred over a dimmed main viewport.
 * show_drop_hover_overlay drives the other functions. It collects the names, lays the card out in
 * points from the viewport size, and draws the backdrop and card in pixels. It then shifts the
 * content rectangle by the viewport origin and passes it to show_drop_hint, which converts points
 * back to pixels. All drawing goes to the foreground draw list and adds no widgets.
 */
#include "ui/drop_overlay.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "platform/os.hpp"
#include "ui/icons.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

std::string drop_display_name(const std::filesystem::path& p) {
  std::string name = platform::path_to_utf8(p.filename());
  // A path that ends in a separator, or a bare root, has an empty filename and still counts, as
  // "Файл".
  if (name.empty()) return "Файл";
  return name;
}

std::vector<std::string> drop_display_names(std::span<const std::filesystem::path> paths) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto& p : paths)
    if (!p.empty()) names.push_back(drop_display_name(p));
  return names;
}

std::string drop_names_line(std::span<const std::string> names) {
  if (names.empty()) return {};
  std::string line;
  const std::size_t shown = std::min<std::size_t>(names.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) line += ", ";
    line += names[i];
  }
  // Example: names a, b, c, d, e give "a, b, c" and then "a, b, c, и ещё 2".
  if (names.size() > 3) line = fmt::format("{}, и ещё {}", line, names.size() - 3);
  return line;
}

DropCardLayout drop_card_layout(float w, float h) {
  // Example: a 1000 × 600 point window gives cw = clamp(952) = 448 and ch = clamp(520) = 160, so
  // the card spans x 276–724 and y 220–380. The minimums hold even for a window narrower than 304
  // points, and the card then reaches past its edges.
  const float cw = std::clamp(w - 48, 256.0f, 448.0f);
  const float ch = std::clamp(h - 80, 128.0f, 160.0f);
  DropCardLayout l;
  l.card = Rect{(w - cw) / 2, (h - ch) / 2, (w + cw) / 2, (h + ch) / 2};
  l.content = Rect{l.card.x0 + 16, l.card.y0 + 16, l.card.x1 - 16, l.card.y1 - 16};
  return l;
}

namespace {

// A line centred between x0 and x1, cut short with an ellipsis when it is wider.
void centred_line(ImDrawList* draw, ImFont* f, float x0, float x1, float y, ImU32 colour, std::string_view text) {
  const char* b = text.data();
  const char* e = b + text.size();
  // Measured without wrapping, so the single-line width decides between a plain draw and the
  // ellipsis path.
  const ImVec2 size = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, b, e);
  if (size.x <= x1 - x0) {
    draw->AddText(f, f->FontSize, ImVec2((x0 + x1 - size.x) * 0.5f, y), colour, b, e);
    return;
  }
  // RenderTextEllipsis takes its font and text colour from the current ImGui state, so both are
  // pushed around it; the already measured size is passed so that it need not measure again.
  ImGui::PushFont(f);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::RenderTextEllipsis(draw, ImVec2(x0, y), ImVec2(x1, y + size.y), x1, x1, b, e, &size);
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace

void show_drop_hint(ImDrawList* draw, const Rect& c, std::string_view names_line, const Palette& p) {
  // The rectangle is in points; multiplying by pixels_per_point gives draw-list pixels.
  const float s = pixels_per_point();
  const float x0 = c.x0 * s, x1 = c.x1 * s;
  ImFont* heading = font(16);
  ImFont* small = font(kSmallSize);
  const float icon_h = pt(24);
  // Icon, an 8-point gap, the heading, a 4-point gap and the small line make one block, and y
  // starts where that block is centred vertically in c.
  const float block = icon_h + pt(8) + heading->FontSize + pt(4) + small->FontSize;
  float y = (c.y0 * s + c.y1 * s - block) * 0.5f;
  // The clip keeps a block taller than a small card inside the content rectangle.
  draw->PushClipRect(ImVec2(x0, c.y0 * s), ImVec2(x1, c.y1 * s), true);
  draw_icon_centered(draw, icon("upload"), ImVec2((x0 + x1) * 0.5f, y + icon_h * 0.5f), p.text_secondary.u32(), 24);
  y += icon_h + pt(8);
  centred_line(draw, heading, x0, x1, y, p.text_primary.u32(), "Отпустите файлы для импорта");
  y += heading->FontSize + pt(4);
  centred_line(draw, small, x0, x1, y, p.text_muted.u32(), names_line);
  draw->PopClipRect();
}

void show_drop_hover_overlay(std::span<const std::filesystem::path> hovered, const Palette& p) {
  const std::vector<std::string> names = drop_display_names(hovered);
  // Every hovered path was empty, so no backdrop or card is drawn.
  if (names.empty()) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  const float s = pixels_per_point();
  const ImVec2 o = vp->Pos;
  draw->AddRectFilled(o, ImVec2(o.x + vp->Size.x, o.y + vp->Size.y), IM_COL32(0, 0, 0, 115));
  // The layout assumes an origin at (0, 0), so the card corners are offset by the viewport
  // position o when they are converted to pixels.
  const DropCardLayout l = drop_card_layout(vp->Size.x / s, vp->Size.y / s);
  const ImVec2 a(o.x + l.card.x0 * s, o.y + l.card.y0 * s), b(o.x + l.card.x1 * s, o.y + l.card.y1 * s);
  draw->AddRectFilled(a, b, p.surface.u32(), pt(12));
  draw->AddRect(a, b, p.accent.u32(), pt(12), 0, pt(1));
  Rect content = l.content;
  // The origin offset is divided by s because show_drop_hint multiplies the whole rectangle by s
  // again.
  content.x0 += o.x / s;
  content.x1 += o.x / s;
  content.y0 += o.y / s;
  content.y1 += o.y / s;
  show_drop_hint(draw, content, drop_names_line(names), p);
}

}  // namespace velko::ui
