#include "ui/export/export_jobs.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "ui/export/jobs_rules.hpp"
#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

using exporting::JobStatus;

namespace {

constexpr float kTextSize = 12;

// The title and the state word describe the card, in that order, before its buttons.
void report_label(std::string_view text) {
  AccessNode node{AccessRole::Label, std::string(text)};
  node.min = ImGui::GetItemRectMin();
  node.max = ImGui::GetItemRectMax();
  access_report(std::move(node));
}

// A card's height, known before it is drawn so that its fill goes behind it.
float card_height(const exporting::ExportJob& job, float text_width) {
  float h = pt(36);
  if (const auto* failed = job.status.get<JobStatus::Failed>()) {
    ImFont* f = font(kTextSize);
    const ImVec2 size = f->CalcTextSizeA(f->FontSize, FLT_MAX, text_width, failed->message.data(),
                                         failed->message.data() + failed->message.size());
    h += pt(4) + size.y + pt(8);
  }
  return h;
}

void show_job_card(const Palette& p, const exporting::ExportJob& job, std::optional<ExportAction>& action) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, pt(160));
  const float inner = width - pt(16);
  const float height = card_height(job, inner);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(start, ImVec2(start.x + width, start.y + height), p[2].u32(), pt(8));

  const std::string status = job_status_text(job.codec_label, job.status);
  const JobStateWord word = job_state_word(job.status);
  const float row = pt(36);
  const float text_h = font(kTextSize)->FontSize;
  float x = start.x + pt(8);

  // Title, then the state word in its 96-point cell.
  const float title_w = job_title_width(to_pt(inner), job.status) * pixels_per_point();
  ImGui::SetCursorScreenPos(ImVec2(x, start.y + (row - text_h) * 0.5f));
  one_line_label("velko-job-title", job.title, kTextSize, p[6], job.title + "\n" + status, title_w);
  report_label(job.title);
  x += title_w + pt(8);
  ImGui::SetCursorScreenPos(ImVec2(x, start.y + (row - text_h) * 0.5f));
  one_line_label("velko-job-state", word.word, kTextSize, p[word.colour], status, pt(96));
  report_label(word.word);
  x += pt(96) + pt(8);

  // The progress bar, or its empty place so that the buttons line up.
  const ImVec2 bar_min(x, start.y + (row - pt(4)) * 0.5f), bar_max(x + pt(44), bar_min.y + pt(4));
  if (const auto* running = job.status.get<JobStatus::Running>()) {
    const float fraction = sanitized_progress(running->progress);
    draw->AddRectFilled(bar_min, bar_max, p[5].u32(), pt(2));
    if (fraction > 0)
      draw->AddRectFilled(bar_min, ImVec2(bar_min.x + (bar_max.x - bar_min.x) * fraction, bar_max.y), p[9].u32(),
                          pt(2));
    ImGui::SetCursorScreenPos(ImVec2(x, start.y + (row - pt(12)) * 0.5f));
    ImGui::Dummy(ImVec2(pt(44), pt(12)));
    item_tooltip(status);
  }
  x += pt(44) + pt(8);

  for (const JobButton& b : job_buttons(job)) {
    ImGui::SetCursorScreenPos(ImVec2(x, start.y + (row - pt(32)) * 0.5f));
    if (icon_button(p, icon(b.icon), b.tooltip, b.enabled, b.look).clicked && b.action) action = *b.action;
    x += pt(32) + pt(8);
  }

  if (const auto* failed = job.status.get<JobStatus::Failed>()) {
    ImGui::SetCursorScreenPos(ImVec2(start.x + pt(8), start.y + row + pt(4)));
    ImGui::PushFont(font(kTextSize));
    ImGui::PushStyleColor(ImGuiCol_Text, p[12].vec4());
    ImGui::PushTextWrapPos(start.x + pt(8) + inner - ImGui::GetWindowPos().x);
    ImGui::TextUnformatted(failed->message.data(), failed->message.data() + failed->message.size());
    report_label(failed->message);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, height));
}

}  // namespace

std::optional<ExportAction> show_export_jobs(const Palette& p, std::span<const exporting::ExportJob> jobs) {
  if (jobs.empty()) return std::nullopt;
  std::optional<ExportAction> action;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 4));
  const std::string title = jobs_title(jobs) + "###velko-export-jobs";
  ImGui::PushFont(font(kTextSize));
  ImGui::PushStyleColor(ImGuiCol_Text, p[6].vec4());
  ImGui::SetNextItemOpen(true, ImGuiCond_Once);
  const bool open = ImGui::CollapsingHeader(title.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  access_report(AccessNode{AccessRole::Button, jobs_title(jobs), true, open});
  if (open) {
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, pt(80)));
    if (ImGui::BeginChild("velko-export-jobs-list", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY)) {
      for (std::size_t k = jobs.size(); k-- > 0;) {
        ImGui::PushID(static_cast<int>(k));
        show_job_card(p, jobs[k], action);
        ImGui::PopID();
      }
    }
    ImGui::EndChild();
  }
  ImGui::PopStyleVar();
  return action;
}

}  // namespace velko::ui
