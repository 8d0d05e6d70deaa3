#include "ui/stay_banner.hpp"

#include <algorithm>
#include <string>

#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

namespace {
constexpr float kEdge = 8;      // from the screen's edges
constexpr float kPadding = 10;  // inside the card
constexpr float kTop = 6;       // from the screen's top
}  // namespace

StayBannerLayout stay_banner_layout(const ImRect& screen, const std::function<ImVec2(float wrap)>& measure) {
  StayBannerLayout out;
  const float most = std::max(screen.GetWidth() - 2 * pt(kEdge) - 2 * pt(kPadding), pt(32));
  const ImVec2 text = measure(most);
  out.wrap = most;
  const float w = std::min(text.x, most) + 2 * pt(kPadding);
  const float h = text.y + 2 * pt(kPadding);
  const float left = std::max(screen.Min.x + (screen.GetWidth() - w) * 0.5f, screen.Min.x);
  const float top = screen.Min.y + pt(kTop);
  out.frame = ImRect(std::floor(left), std::floor(top), std::floor(left) + std::ceil(w), std::floor(top) + std::ceil(h));
  out.text_pos = ImVec2(out.frame.Min.x + pt(kPadding), out.frame.Min.y + pt(kPadding));
  return out;
}

DrawnItem show_stay_banner(const Palette& p, std::string_view text) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImRect screen(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y));
  ImFont* f = font(12);
  const StayBannerLayout l = stay_banner_layout(screen, [&](float wrap) {
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, wrap, text.data(), text.data() + text.size());
  });
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  draw->AddRectFilled(l.frame.Min, l.frame.Max, p[2].u32(), pt(8));
  draw->AddRect(l.frame.Min, l.frame.Max, p[9].u32(), pt(8), 0, 1.0f);
  // Drawn as it is, never as a format.
  draw->AddText(f, f->FontSize, l.text_pos, p[6].u32(), text.data(), text.data() + text.size(), l.wrap);
  AccessNode node{AccessRole::Label, std::string(text)};
  node.min = l.frame.Min;
  node.max = l.frame.Max;
  access_report(std::move(node));
  DrawnItem item;
  item.foreground = true;
  item.rect = l.frame;
  item.clip = screen;
  return item;
}

}  // namespace velko::ui
