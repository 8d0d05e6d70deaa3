#include "ui/export/export_jobs.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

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
  float message = 0;
  if (const auto* failed = job.status.get<JobStatus::Failed>()) {
    ImFont* f = font(kTextSize);
    message = f->CalcTextSizeA(f->FontSize, FLT_MAX, text_width, failed->message.data(),
                               failed->message.data() + failed->message.size())
                  .y;
  }
  return pt(job_card_height(job.status, to_pt(message)));
}

// A card's width and the width of the text inside it, in the list's available width.
float card_width(float avail) { return std::max(avail, pt(160)); }
float card_inner(float width) { return width - pt(16); }

// Draws one card at the cursor; returns its rectangle.
ImRect show_job_card(const Palette& p, const exporting::ExportJob& job, std::optional<ExportAction>& action) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = card_width(ImGui::GetContentRegionAvail().x);
  const float inner = card_inner(width);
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

  {
    // The buttons change with the job's state; the keyboard focus stays in the
    // card (on the retry once a cancel it was on has taken effect).
    FocusRow buttons("velko-job-buttons");
    for (const JobButton& b : job_buttons(job)) {
      ImGui::SetCursorScreenPos(ImVec2(x, start.y + (row - pt(32)) * 0.5f));
      if (icon_button(p, icon(b.icon), b.tooltip, b.enabled, b.look).clicked && b.action) action = *b.action;
      x += pt(32) + pt(8);
    }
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
  return ImRect(start, ImVec2(start.x + width, start.y + height));
}

// The cards' tops in the list's content, newest first, and the content's height.
std::vector<float> card_offsets(std::span<const exporting::ExportJob> jobs, float avail) {
  const float inner = card_inner(card_width(avail));
  std::vector<float> heights;
  heights.reserve(jobs.size());
  for (std::size_t k = jobs.size(); k-- > 0;) heights.push_back(to_pt(card_height(jobs[k], inner)));
  std::vector<float> offsets = job_card_offsets(heights);
  for (float& y : offsets) y = pt(y);
  return offsets;
}

// The drawing position of the card of jobs[k] in the list: k counts from the oldest.
std::size_t place_of(std::size_t k, std::size_t count) { return count - 1 - k; }

constexpr const char* kHeaderId = "###velko-export-jobs";

}  // namespace

JobsPanelSize jobs_panel_size(std::span<const exporting::ExportJob> jobs, float width) {
  JobsPanelSize size;
  if (jobs.empty()) return size;
  // The header's frame at the title's size, then the item spacing of the panel.
  size.header = font(kTextSize)->FontSize + ImGui::GetStyle().FramePadding.y * 2 + pt(4);
  // Unfolded unless the user folded it: the section starts open.
  if (ImGui::GetStateStorage()->GetInt(ImGui::GetID(kHeaderId), 1) == 0) return size;
  const std::vector<float> offsets = card_offsets(jobs, width);
  size.cards = offsets.back();
  size.first_card = offsets.size() > 2 ? offsets[1] - pt(4) : offsets.back();
  return size;
}

std::optional<ExportAction> show_export_jobs(const Palette& p, std::span<const exporting::ExportJob> jobs,
                                             const JobsPin* pin, JobsPanelDrawn* drawn, float list_most) {
  if (drawn) *drawn = JobsPanelDrawn{};
  if (jobs.empty()) return std::nullopt;
  std::optional<ExportAction> action;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 4));
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const std::string title = jobs_title(jobs) + kHeaderId;
  ImGui::PushFont(font(kTextSize));
  ImGui::PushStyleColor(ImGuiCol_Text, p[6].vec4());
  ImGui::SetNextItemOpen(true, ImGuiCond_Once);
  const bool open = ImGui::CollapsingHeader(title.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  access_report(AccessNode{AccessRole::Button, jobs_title(jobs), true, open});
  ImRect panel(top, ImGui::GetItemRectMax());
  float list_height = 0;
  std::uint64_t card_job = 0;
  ImRect card_rect;
  float card_top = 0;
  bool list_scrollbar = false;
  // No room for a whole card: the header alone, never a sliver of the list.
  const bool no_room = list_most == 0 && !(pin && pin->list_height > 0);
  if (open && !no_room) {
    // The card that stays where it is, if it is still listed.
    std::optional<std::size_t> pinned;
    if (pin && pin->job_id != 0)
      for (std::size_t k = 0; k < jobs.size(); ++k)
        if (jobs[k].id == pin->job_id) pinned = k;
    const bool keep_height = pin && pin->list_height > 0;
    if (keep_height) {
      if (pinned) {
        // The scroll that shows the content as the cards are placed below, so
        // that the list reads the same once the pointer leaves.
        const float list_top = ImGui::GetCursorScreenPos().y;
        const float bar = pin->list_scrollbar ? ImGui::GetStyle().ScrollbarSize : 0.0f;
        const std::vector<float> offsets = card_offsets(jobs, ImGui::GetContentRegionAvail().x - bar);
        const PinnedList placed = pinned_list(offsets[place_of(*pinned, jobs.size())], offsets.back(), pin->list_height,
                                              pin->card_top - list_top);
        ImGui::SetNextWindowContentSize(ImVec2(0, placed.content));
        ImGui::SetNextWindowScroll(ImVec2(-1, placed.scroll));
      }
    } else {
      ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0),
                                          ImVec2(FLT_MAX, list_most < 0 ? pt(kJobsListMost) : list_most));
    }
    // A scroll bar that came or went would move the buttons sideways. Flattened:
    // Tab goes through the cards' buttons as through the controls around them.
    ImGuiWindowFlags window_flags = ImGuiWindowFlags_NavFlattened;
    if (keep_height)
      window_flags |= pin->list_scrollbar ? ImGuiWindowFlags_AlwaysVerticalScrollbar : ImGuiWindowFlags_NoScrollbar;
    if (ImGui::BeginChild("velko-export-jobs-list", ImVec2(0, keep_height ? pin->list_height : 0),
                          keep_height ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY, window_flags)) {
      list_scrollbar = ImGui::GetCurrentWindow()->ScrollbarY;
      // With a card kept in place the others are laid out from it, each at its
      // height in the width the list has now.
      std::vector<float> offsets;
      float shift = 0;
      if (pinned) {
        offsets = card_offsets(jobs, ImGui::GetContentRegionAvail().x);
        shift = pin->card_top - offsets[place_of(*pinned, jobs.size())];
      }
      const ImVec2 pointer = ImGui::GetIO().MousePos;
      const ImRect view = ImGui::GetCurrentWindow()->InnerClipRect;
      const float left = ImGui::GetCursorScreenPos().x;
      for (std::size_t k = jobs.size(); k-- > 0;) {
        ImGui::PushID(static_cast<int>(k));
        if (pinned) ImGui::SetCursorScreenPos(ImVec2(left, shift + offsets[place_of(k, jobs.size())]));
        ImRect r = show_job_card(p, jobs[k], action);
        const float r_top = r.Min.y;
        r.ClipWith(view);
        if (r.Contains(pointer)) {
          card_job = jobs[k].id;
          card_rect = r;
          card_top = r_top;
        }
        ImGui::PopID();
      }
    }
    ImGui::EndChild();
    list_height = ImGui::GetItemRectSize().y;
    panel.Add(ImGui::GetItemRectMax());
  }
  ImGui::PopStyleVar();
  if (drawn) {
    drawn->shown = true;
    drawn->panel = panel;
    drawn->list_height = list_height;
    drawn->list_scrollbar = list_scrollbar;
    drawn->card_job_id = card_job;
    drawn->card = card_rect;
    drawn->card_top = card_top;
  }
  return action;
}

}  // namespace velko::ui
