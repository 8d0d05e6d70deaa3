#include "ui/stay_banner.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

namespace {

constexpr float kStripPaddingX = 12;  // inside the strip
constexpr float kStripPaddingY = 8;
constexpr float kStripTextSize = 12;

}  // namespace

StayStripLayout stay_strip_layout(const ImRect& window, const std::function<ImVec2(float wrap)>& measure) {
  StayStripLayout out;
  out.wrap = std::max(window.GetWidth() - 2 * pt(kStripPaddingX), pt(32));
  const ImVec2 text = measure(out.wrap);
  const float h = std::ceil(text.y + 2 * pt(kStripPaddingY));
  const float top = std::floor(std::max(window.Max.y - h, window.Min.y));
  out.frame = ImRect(window.Min.x, top, window.Max.x, window.Max.y);
  // Centred in the strip as a line of its own; wrapped lines start at the left.
  const float left = std::floor(window.Min.x + std::max((window.GetWidth() - std::min(text.x, out.wrap)) * 0.5f,
                                                        pt(kStripPaddingX)));
  out.text_pos = ImVec2(left, top + pt(kStripPaddingY));
  return out;
}

StayStripLayout reserve_stay_strip(std::string_view text) {
  ImFont* f = font(kStripTextSize);
  const StayStripLayout l = stay_strip_layout(main_window_rect(), [&](float wrap) {
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, wrap, text.data(), text.data() + text.size());
  });
  // What lays itself out in the work area (every panel, modal and window of
  // ours, and the toolkit's fitting of windows to their content) ends above the strip.
  auto* vp = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
  vp->WorkOffsetMax.y = std::min(vp->WorkOffsetMax.y, l.frame.Min.y - (vp->Pos.y + vp->Size.y));
  vp->UpdateWorkRect();
  return l;
}

DrawnItem show_stay_strip(const Palette& p, std::string_view text, const StayStripLayout& l) {
  ImFont* f = font(kStripTextSize);
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  draw->AddRectFilled(l.frame.Min, l.frame.Max, p[2].u32());
  draw->AddLine(l.frame.Min, ImVec2(l.frame.Max.x, l.frame.Min.y), p[9].u32(), 1.0f);
  // Drawn as it is, never as a format.
  draw->AddText(f, f->FontSize, l.text_pos, p[6].u32(), text.data(), text.data() + text.size(), l.wrap);
  AccessNode node{AccessRole::Label, std::string(text)};
  node.min = l.frame.Min;
  node.max = l.frame.Max;
  access_report(std::move(node));
  DrawnItem item;
  item.foreground = true;
  item.rect = l.frame;
  item.clip = main_window_rect();
  return item;
}

}  // namespace velko::ui
