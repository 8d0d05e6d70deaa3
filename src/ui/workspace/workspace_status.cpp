#include "ui/workspace/workspace_status.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "ui/export/export_jobs.hpp"
#include "ui/icons.hpp"
#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

namespace {

void wrapped_line(const std::string& text, const Rgba& colour) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(4));
  wrapped_text_item(text, 12, colour);
  access_report(AccessNode{AccessRole::Label, text});
}

void show_import_progress(const Rgba& text, const Rgba& detail, const Rgba& bar, const ImportProgress& progress) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float avail = std::max(ImGui::GetContentRegionAvail().x, pt(32));
  const std::string count = import_count_text(progress);
  const ImVec2 ts = text_size_at(14, "Импорт видео"), cs = text_size_at(12, count);
  const float row = std::max(ts.y, cs.y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  text_at(draw, 14, ImVec2(start.x, start.y + (row - ts.y) * 0.5f), text.u32(), "Импорт видео");
  text_at(draw, 12, ImVec2(start.x + avail - cs.x, start.y + (row - cs.y) * 0.5f), detail.u32(), count);
  access_report(AccessNode{AccessRole::Label, "Импорт видео: " + count});
  ImGui::Dummy(ImVec2(avail, row));
  const ImVec2 b0 = ImGui::GetCursorScreenPos();
  const float fraction = import_fraction(progress);
  if (fraction > 0)
    draw->AddRectFilled(b0, ImVec2(b0.x + avail * fraction, b0.y + pt(4)), bar.u32(), pt(4));
  ImGui::Dummy(ImVec2(avail, pt(4)));
}

bool show_problem_list(const Palette& p, const ProblemList& problems) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float avail = std::max(ImGui::GetContentRegionAvail().x, pt(64));
  const std::string_view title = "Проблемы с файлами и настройками";
  const ImVec2 ts = text_size_at(14, title);
  const float row = std::max({pt(16), ts.y, ImGui::GetFrameHeight()});
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 icon_min(start.x, start.y + (row - pt(16)) * 0.5f);
  svg_icon(draw, Image{icon("alert-circle"), p[12].u32()}, icon_min, ImVec2(icon_min.x + pt(16), icon_min.y + pt(16)));
  text_at(draw, 14, ImVec2(start.x + pt(24), start.y + (row - ts.y) * 0.5f), p[12].u32(), title);
  access_report(AccessNode{AccessRole::Label, std::string(title)});

  // "Скрыть" in the toolkit's small-button style, at the right edge.
  const ImVec2 hide_size = ImGui::CalcTextSize("Скрыть");
  const float hide_w = hide_size.x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SetCursorScreenPos(ImVec2(start.x + avail - hide_w, start.y + (row - ImGui::GetFrameHeight()) * 0.5f));
  const bool hide = ImGui::SmallButton("Скрыть##velko-hide-problems");
  {
    AccessNode node{AccessRole::Button, "Скрыть", ui_enabled(), std::nullopt, hide};
    node.min = ImGui::GetItemRectMin();
    node.max = ImGui::GetItemRectMax();
    access_report(std::move(node));
  }
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(avail, row));

  if (problems.startup_notice) wrapped_line(*problems.startup_notice, p[6]);
  for (const auto& n : problems.notices) wrapped_line(n, p[12]);
  // Only the lines in view are laid out: the list may hold a million.
  problems.import_failures.show_lines(p[8]);
  return hide;
}

}  // namespace

bool show_import_and_problems(const Palette& p, const ProblemList& problems, const ImportProgress& progress) {
  bool hide = false;
  if (import_in_progress(progress)) {
    {
      FramedBlock block(block_frame(p, p[2]));
      show_import_progress(p[6], p[8], p[9], progress);
    }
    ImGui::Dummy(ImVec2(0, pt(8) - ImGui::GetStyle().ItemSpacing.y));
  }
  if (!problems.empty()) {
    {
      FramedBlock block(block_frame(p, p[2]));
      hide = show_problem_list(p, problems);
    }
    ImGui::Dummy(ImVec2(0, pt(8) - ImGui::GetStyle().ItemSpacing.y));
  }
  return hide;
}

WorkspaceStatusResult show_workspace_status(const WorkspaceStatusInputs& in) {
  WorkspaceStatusResult result;
  const Palette& p = in.palette;
  const RectF& region = in.region;
  if (!(region.width() > 0 && region.height() > 0)) return result;
  ImGui::PushClipRect(region.min, region.max, true);
  ImGui::SetCursorScreenPos(region.min);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 4));
  StatusAreaMemory drawn;
  if (status_area_visible(in.import, in.problems, in.jobs.size())) {
    const ImGuiIO& io = ImGui::GetIO();
    const std::optional<JobsPin> pin =
        in.memory ? resting_pin(*in.memory, io.MousePos, io.MouseWheel != 0 || io.MouseWheelH != 0) : std::nullopt;
    const bool blocks = import_in_progress(in.import) || !in.problems.empty();
    // The blocks in an area of their own that scrolls; the jobs below it.
    float blocks_height = 0;
    if (pin) {
      blocks_height = in.memory->blocks_height;
    } else if (blocks) {
      // The jobs panel's height of the last frame and the space above it.
      const float jobs_height = in.memory && in.memory->jobs.shown && !in.jobs.empty()
                                    ? in.memory->jobs.panel.GetHeight() + ImGui::GetStyle().ItemSpacing.y
                                    : 0.0f;
      blocks_height = status_blocks_height(FLT_MAX, region.height(), jobs_height);
    }
    if (blocks_height > 0) {
      // Shrinking to the content; 8 points of margin at the right.
      ImGuiChildFlags flags = ImGuiChildFlags_AlwaysUseWindowPadding;
      if (pin)
        ImGui::SetNextWindowSize(ImVec2(region.width(), blocks_height));
      else
        flags |= ImGuiChildFlags_AutoResizeY;
      ImGui::SetNextWindowSizeConstraints(ImVec2(region.width(), 0), ImVec2(region.width(), blocks_height));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      if (ImGui::BeginChild("velko-workspace-status", ImVec2(region.width(), pin ? blocks_height : 0), flags,
                            ImGuiWindowFlags_NavFlattened)) {
        ContentRightScope margin(ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - pt(8));
        result.hide_problems = show_import_and_problems(p, in.problems, in.import);
      }
      ImGui::EndChild();
      ImGui::PopStyleVar();
      drawn.blocks_height = ImGui::GetItemRectSize().y;
    }
    // The next line starts at the host window's left edge, which need not be the region's.
    ImGui::SetCursorScreenPos(ImVec2(region.min.x, ImGui::GetCursorScreenPos().y));
    if (!in.jobs.empty()) {
      // A group, so that each of its lines starts at the region's left edge.
      ContentRightScope margin(region.max.x - pt(8));
      ImGui::BeginGroup();
      result.export_action = show_export_jobs(p, in.jobs, pin ? &*pin : nullptr, &drawn.jobs);
      ImGui::EndGroup();
      ImGui::SetCursorScreenPos(ImVec2(region.min.x, ImGui::GetCursorScreenPos().y));
    }
  }
  drawn.drawn = true;
  if (in.memory) *in.memory = drawn;
  // The preview below, in a frame without fill or outline and 8 points of margin at the right.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size(region.width() - pt(8), region.max.y - at.y);
  if (size.x > 0 && size.y > 0) {
    if (ImGui::BeginChild("velko-preview-area", size, ImGuiChildFlags_None,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                              ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NavFlattened))
      show_preview_area(p, in.media, in.player, result.player_action);
    ImGui::EndChild();
  }
  ImGui::PopStyleVar();
  ImGui::PopClipRect();
  return result;
}

}  // namespace velko::ui
