#include "ui/workspace/drop_overlay.hpp"

#include <algorithm>

#include "ui/icons.hpp"
#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

void show_drop_overlay(std::string_view names, const Rgba& title_colour, const Rgba& icon_colour,
                       const Rgba& names_colour) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, pt(32));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  float y = start.y + pt(8);
  const ImVec2 icon_min(start.x + (width - pt(24)) * 0.5f, y);
  svg_icon(draw, Image{icon("upload"), icon_colour.u32()}, icon_min, ImVec2(icon_min.x + pt(24), icon_min.y + pt(24)));
  y += pt(24) + pt(8);
  constexpr std::string_view title = "Отпустите файлы для импорта";
  const ImVec2 ts = text_size_at(16, title);
  text_at(draw, 16, ImVec2(start.x + std::max((width - ts.x) * 0.5f, 0.0f), y), title_colour.u32(), title);
  y += ts.y + pt(4);
  // The names wrap, each line centred.
  ImFont* f = font(12);
  const char* s = names.data();
  const char* end = names.data() + names.size();
  while (s < end) {
    const char* cut = f->CalcWordWrapPositionA(1.0f, s, end, width);
    if (cut == s) ++cut;
    const ImVec2 ls = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, s, cut);
    draw->AddText(f, f->FontSize, ImVec2(start.x + std::max((width - ls.x) * 0.5f, 0.0f), y), names_colour.u32(), s, cut);
    y += f->FontSize;
    s = cut;
    while (s < end && *s == ' ') ++s;
  }
  access_report(AccessNode{AccessRole::Label, std::string(title)});
  ImGui::Dummy(ImVec2(width, y - start.y));
}

}  // namespace velko::ui
