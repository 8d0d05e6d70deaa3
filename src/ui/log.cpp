/*
 * Keeps a bounded message log, adds each distinct notice to it once, and shows it in a floating
 * window. log_push evicts the oldest entries to stay within kLogCapacity, and push_notice sends
 * new errors through it while remembering their text. show_log_window keeps the window inside a
 * given area and draws its entries with show_log_entries, using level_label and level_colour for
 * each entry's tag.
 */
#include "ui/log.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "ui/title_bar.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

void log_push(Log& log, LogLevel level, std::string text) {
  while (log.entries.size() >= kLogCapacity) log.entries.pop_front();
  log.entries.push_back(LogEntry{std::move(text), level});
}

void push_notice(std::vector<std::string>& notices, Log& log, std::string text) {
  // A text already in `notices` is neither logged again nor added again. The copy goes to the log
  // before the text is moved into the list.
  if (std::find(notices.begin(), notices.end(), text) != notices.end()) return;
  log_push(log, LogLevel::Error, text);
  notices.push_back(std::move(text));
}

std::string_view level_label(LogLevel level) {
  switch (level) {
    case LogLevel::Warning:
      return "Внимание";
    case LogLevel::Error:
      return "Ошибка";
    case LogLevel::Info:
    // A level value outside the enumeration is shown the same way as Info.
    default:
      return "Событие";
  }
}

const Rgba& level_colour(LogLevel level, const Palette& p) {
  switch (level) {
    case LogLevel::Warning:
      return p.accent;
    case LogLevel::Error:
      return p.danger;
    case LogLevel::Info:
    default:
      return p.text_muted;
  }
}

void show_log_entries(const Log& log, const Palette& p) {
  if (log.entries.empty()) {
    ImGui::PushFont(font(kBodySize));
    ImGui::PushStyleColor(ImGuiCol_Text, p.text_secondary.vec4());
    // An empty log shows only a wrapped placeholder, and no child area is created.
    ImGui::TextWrapped("%s", "События импорта и экспорта появятся здесь");
    access_report(AccessNode{AccessRole::Label, "События импорта и экспорта появятся здесь"});
    ImGui::PopStyleColor();
    ImGui::PopFont();
    return;
  }
  ImGui::BeginChild("velko-log-entries", ImVec2(0, 0), ImGuiChildFlags_None, ImGuiWindowFlags_None);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 4));
  bool first = true;
  for (const LogEntry& e : log.entries) {
    if (!first) ImGui::Separator();
    first = false;
    const ImVec2 box = ImGui::GetCursorScreenPos();
    const std::string_view label = level_label(e.level);
    const ImVec2 label_size = text_size_at(kSmallSize, label);
    // An 80 × 20 point column is reserved for the level tag, which is drawn straight onto the draw
    // list and centred vertically in 20 points.
    ImGui::Dummy(pt(80, 20));
    text_at(ImGui::GetWindowDrawList(), kSmallSize, ImVec2(box.x, box.y + (pt(20) - label_size.y) * 0.5f),
            level_colour(e.level, p).u32(), label);
    ImGui::SameLine(0, pt(8));
    ImGui::PushFont(font(kBodySize));
    ImGui::PushStyleColor(ImGuiCol_Text, p.text_primary.vec4());
    // Wrap position 0 wraps the entry's text at the right edge of the content region.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(e.text.c_str(), e.text.c_str() + e.text.size());
    access_report(AccessNode{AccessRole::Label, e.text});
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  ImGui::PopStyleVar();
  // Once the user has scrolled to the end, new entries stay in view.
  if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

ImVec2 keep_inside(ImVec2 pos, ImVec2 size, ImVec2 area_min, ImVec2 area_max) {
  // The max is taken after the min, so a window larger than the area is pinned to the area's
  // top-left corner. With an area from 0 to 800, a size of 300 and a position of 600, the result
  // is 500.
  auto axis = [](float at, float extent, float lo, float hi) { return std::max(std::min(at, hi - extent), lo); };
  return ImVec2(axis(pos.x, size.x, area_min.x, area_max.x), axis(pos.y, size.y, area_min.y, area_max.y));
}

void show_log_window(bool& open, const Log& log, const Palette& p, const Repaint& repaint) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The area is the main viewport's work area, starting below the title bar.
  show_log_window(open, log, p, repaint, ImVec2(vp->WorkPos.x, vp->WorkPos.y + pt(kTitleBarHeight)),
                  ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y));
}

void show_log_window(bool& open, const Log& log, const Palette& p, const Repaint& repaint, ImVec2 area_min,
                     ImVec2 area_max) {
  if (!open) return;
  // The part after ### is the window's ID, so the visible title can change without changing the
  // window's identity.
  constexpr const char* kName = "Журнал Velko###velko-log";
  ImGui::SetNextWindowPos(ImVec2((area_min.x + area_max.x) * 0.5f, (area_min.y + area_max.y) * 0.5f),
                          ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(pt(520, 400), ImGuiCond_Appearing);
  // A drag or a smaller main window must not take it over the title bar or out of sight.
  if (const ImGuiWindow* w = ImGui::FindWindowByName(kName); w && w->WasActive) {
    const ImVec2 inside = keep_inside(w->Pos, w->Size, area_min, area_max);
    if (inside.x != w->Pos.x || inside.y != w->Pos.y) ImGui::SetNextWindowPos(inside, ImGuiCond_Always);
  }
  const ImVec2 min_size = pt(340, 220);
  ImGui::SetNextWindowSizeConstraints(
      min_size, ImVec2(std::max(min_size.x, area_max.x - area_min.x), std::max(min_size.y, area_max.y - area_min.y)));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p.background.vec4());
  const bool visible = ImGui::Begin(kName, nullptr,
                                    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleColor();
  if (visible) {
    ClosableScope scope(&open);
    if (ImGui::Button("Закрыть журнал")) open = false;
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    access_report(AccessNode{AccessRole::Button, "Закрыть журнал", ui_enabled(), std::nullopt, !open});
    show_log_entries(log, p);
  }
  ImGui::End();
  // A repaint is requested once the window is closed, so that another frame is drawn without it.
  if (!open) repaint.request();
}

}  // namespace velko::ui
