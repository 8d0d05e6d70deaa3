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
  ImGui::Dummy(ImVec2(avail, row));
  access_report(AccessNode{AccessRole::Label, "Импорт видео: " + count});
  const ImVec2 b0 = ImGui::GetCursorScreenPos();
  const ImVec2 b1(b0.x + avail, b0.y + pt(4));
  // Under the files answered, in a fainter tone, how far the paths are read in.
  const float read = import_read_fraction(progress);
  const float fraction = import_fraction(progress);
  if (read > fraction) {
    Rgba faint = bar;
    faint.a = static_cast<std::uint8_t>(bar.a * 0.35f);
    draw->AddRectFilled(b0, ImVec2(b0.x + avail * read, b1.y), faint.u32(), pt(4));
  }
  if (fraction > 0)
    draw->AddRectFilled(b0, ImVec2(b0.x + avail * fraction, b1.y), bar.u32(), pt(4));
  ImGui::Dummy(ImVec2(avail, pt(4)));
  AccessNode done{AccessRole::Slider, "Ход импорта", false};
  done.value = fraction;
  done.min = b0;
  done.max = b1;
  access_report(done);
  AccessNode taken{AccessRole::Slider, "Чтение списка для импорта", false};
  taken.value = read;
  taken.min = b0;
  taken.max = b1;
  access_report(std::move(taken));
}

// The problems block's header: the icon, the title and "Скрыть" at the right edge.
bool show_problem_header(const Palette& p) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float avail = std::max(ImGui::GetContentRegionAvail().x, pt(64));
  const std::string_view title = "Проблемы с файлами и настройками";
  const ImVec2 hide_size = ImGui::CalcTextSize("Скрыть");
  const float hide_w = hide_size.x + ImGui::GetStyle().FramePadding.x * 2;
  // The title ends before "Скрыть", cut with an ellipsis where the block is narrow.
  const std::string shown = cut_to_width(title, std::max(avail - hide_w - pt(24) - pt(8), 0.0f),
                                         [](std::string_view t) { return text_size_at(14, t).x; });
  const ImVec2 ts = text_size_at(14, shown);
  const float row = std::max({pt(16), ts.y, ImGui::GetFrameHeight()});
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 icon_min(start.x, start.y + (row - pt(16)) * 0.5f);
  svg_icon(draw, Image{icon("alert-circle"), p[12].u32()}, icon_min, ImVec2(icon_min.x + pt(16), icon_min.y + pt(16)));
  text_at(draw, 14, ImVec2(start.x + pt(24), start.y + (row - ts.y) * 0.5f), p[12].u32(), shown);
  {
    AccessNode node{AccessRole::Label, std::string(title)};
    node.min = start;
    node.max = ImVec2(start.x + pt(24) + ts.x, start.y + row);
    access_report(std::move(node));
  }

  // "Скрыть" in the toolkit's small-button style, at the right edge.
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
  return hide;
}

// The problem lines at the cursor, in list order; notes where the newest one
// lies from `top` (its box: the space above it and its text).
void show_problem_lines(const Palette& p, const ProblemList& problems, NewestProblem newest, float top,
                        StatusBlocksDrawn& out) {
  const auto note = [&](float box_top) {
    out.newest_top = box_top - top;
    out.newest_line = ImGui::GetItemRectMax().y - box_top;
  };
  if (problems.startup_notice) {
    const float y = ImGui::GetCursorScreenPos().y;
    wrapped_line(*problems.startup_notice, p[6]);
    if (newest == NewestProblem::Startup) note(y);
  }
  out.notice_lines.reserve(problems.notices.size());
  for (std::size_t i = 0; i < problems.notices.size(); ++i) {
    const float y = ImGui::GetCursorScreenPos().y;
    wrapped_line(problems.notices[i], p[12]);
    out.notice_lines.push_back(drawn_item());
    if (newest == NewestProblem::Notice && i + 1 == problems.notices.size()) note(y);
  }
  // Only the lines in view are laid out: the list may hold a million.
  const float failures_top = ImGui::GetCursorScreenPos().y;
  problems.import_failures.show_lines(p[8]);
  if (newest == NewestProblem::Failure) {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    if (const auto box = problems.import_failures.newest_box()) {
      out.newest_top = failures_top - top + box->top;
      out.newest_line = box->height;
    } else {
      out.newest_top = w->DC.CursorMaxPos.y - top;  // renewed and then taken off: the end
      out.newest_line = 0;
    }
  }
}

// 8 points below a block.
void space_after_block() { ImGui::Dummy(ImVec2(0, pt(8) - ImGui::GetStyle().ItemSpacing.y)); }

}  // namespace

StatusBlocksDrawn show_import_and_problems(const Palette& p, const ProblemList& problems,
                                           const ImportProgress& progress, NewestProblem newest, float lines_most,
                                           std::optional<float> lines_scroll) {
  StatusBlocksDrawn out;
  const float top = ImGui::GetCursorScreenPos().y;
  if (import_in_progress(progress)) {
    {
      FramedBlock block(block_frame(p, p[2]));
      show_import_progress(p[6], p[8], p[9], progress);
    }
    space_after_block();
  }
  float view = 0;
  if (!problems.empty()) {
    {
      FramedBlock block(block_frame(p, p[2]));
      out.hide = show_problem_header(p);
      // The lines scroll in a view of their own under the header, so that
      // "Скрыть" stays in sight whichever lines are.
      const float width = std::max(ImGui::GetContentRegionAvail().x, pt(64));
      if (lines_scroll) ImGui::SetNextWindowScroll(ImVec2(-1, *lines_scroll));
      ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, std::max(lines_most, 0.0f)));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      if (ImGui::BeginChild("velko-workspace-status", ImVec2(width, 0), ImGuiChildFlags_AutoResizeY,
                            ImGuiWindowFlags_NavFlattened)) {
        const ImGuiWindow* w = ImGui::GetCurrentWindow();
        const float lines_top = w->DC.CursorStartPos.y;
        show_problem_lines(p, problems, newest, lines_top, out);
        out.lines = w->DC.CursorMaxPos.y - lines_top;
      }
      ImGui::EndChild();
      ImGui::PopStyleVar();
      view = ImGui::GetItemRectSize().y;
      out.lines_bottom = ImGui::GetItemRectMax().y - top;
    }
    space_after_block();
  }
  out.fixed = std::max(0.0f, ImGui::GetCurrentWindow()->DC.CursorMaxPos.y - top - view);
  return out;
}

namespace {

// What a frame of the status area draws, decided before it draws anything.
struct StatusPlan {
  std::optional<JobsPin> pin;  // a job under a resting pointer keeps its place
  bool blocks = false;         // the stay line, the import line or problems show
  StatusLayout layout;
  float blocks_height = 0;  // the most the blocks' area may take
  // Too little room for the blocks whole: they scroll so that the problem
  // lines' view, with the newest line, ends at their bottom.
  bool squeezed = false;
};

// The plan from what the last frame measured; `drawn` starts as that memory,
// with what the user did to the problem lines since.
StatusPlan plan_status_area(const WorkspaceStatusInputs& in, const StatusAreaMemory& last, StatusAreaMemory& drawn) {
  StatusPlan plan;
  const ImGuiIO& io = ImGui::GetIO();
  const bool wheel = io.MouseWheel != 0 || io.MouseWheelH != 0;
  plan.pin = in.memory ? resting_pin(last, io.MousePos, wheel) : std::nullopt;
  plan.blocks = import_in_progress(in.import) || !in.problems.empty();

  // The newest problem line stays in sight from the moment it comes until
  // the user scrolls the blocks or their lines.
  drawn.problems = see_problems(last.problems, in.problems);
  drawn.follow = drawn.problems == last.problems ? last.follow : true;
  if (last.blocks_view.Contains(io.MousePos) && (wheel || ImGui::IsMouseDown(ImGuiMouseButton_Left)))
    drawn.follow = false;

  StatusContent content;
  if (plan.blocks) {
    content.fixed = last.fixed;
    content.lines = last.lines;
    content.newest_line = last.newest_line;
  }
  if (!in.jobs.empty()) {
    const JobsPanelSize jobs = jobs_panel_size(in.jobs, in.region.width() - pt(8));
    content.jobs_header = jobs.header + (plan.blocks ? ImGui::GetStyle().ItemSpacing.y : 0.0f);
    content.jobs = jobs.cards;
    content.first_job = jobs.first_card;
    content.jobs_most = pt(kJobsListMost);
  }
  plan.layout = status_layout(in.region.height(), content);
  // Blocks not measured yet (problems that came after an import was
  // measured among them) take what they need for a frame.
  const bool measured = last.fixed > 0 && (in.problems.empty() || last.lines > 0);
  plan.blocks_height = plan.pin ? last.blocks_height : measured ? plan.layout.blocks : in.region.height();
  plan.squeezed = !plan.pin && plan.layout.blocks + 0.5f < content.fixed + plan.layout.lines;

  // Kept as measured until the blocks are drawn again.
  drawn.fixed = last.fixed;
  drawn.lines = last.lines;
  drawn.newest_line = last.newest_line;
  drawn.newest_top = last.newest_top;
  drawn.lines_bottom = last.lines_bottom;
  return plan;
}

// The blocks in an area of their own, shrinking to their content, 8 points of
// margin at the right; what they measure goes into `drawn`.
void show_status_blocks(const WorkspaceStatusInputs& in, const StatusPlan& plan, const StatusAreaMemory& last,
                        StatusAreaMemory& drawn, WorkspaceStatusResult& result) {
  const float width = in.region.width();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGuiChildFlags flags = ImGuiChildFlags_AlwaysUseWindowPadding;
  if (plan.pin)
    ImGui::SetNextWindowSize(ImVec2(width, plan.blocks_height));
  else
    flags |= ImGuiChildFlags_AutoResizeY;
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, plan.blocks_height));
  if (plan.squeezed && drawn.follow)
    ImGui::SetNextWindowScroll(ImVec2(-1, std::max(0.0f, last.lines_bottom - plan.blocks_height)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool open = ImGui::BeginChild("velko-status-blocks", ImVec2(width, plan.pin ? plan.blocks_height : 0), flags,
                                      ImGuiWindowFlags_NavFlattened);
  // A new area is laid out and measured in a frame of its own before the
  // toolkit shows it.
  const bool measuring = ImGui::GetCurrentWindow()->HiddenFramesCannotSkipItems > 0;
  if (open) {
    ContentRightScope margin(ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - pt(8));
    StatusBlocksDrawn b =
        show_import_and_problems(in.palette, in.problems, in.import, drawn.problems.newest,
                                 plan.layout.lines, drawn.follow ? std::optional<float>(last.newest_top) : std::nullopt);
    result.hide_problems = b.hide;
    result.notice_lines = std::move(b.notice_lines);
    drawn.fixed = b.fixed;
    drawn.lines = b.lines;
    drawn.newest_line = b.newest_line;
    drawn.newest_top = b.newest_top;
    drawn.lines_bottom = b.lines_bottom;
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  drawn.blocks_height = ImGui::GetItemRectSize().y;
  drawn.blocks_view = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // What comes below stays where it was until the blocks show with it.
  if (measuring) ImGui::SetCursorScreenPos(at);
}

// The jobs below the blocks, in a group so that each of its lines starts at
// the region's left edge.
void show_status_jobs(const WorkspaceStatusInputs& in, const StatusPlan& plan, StatusAreaMemory& drawn,
                      WorkspaceStatusResult& result) {
  const RectF& region = in.region;
  ContentRightScope margin(region.max.x - pt(8));
  ImGui::BeginGroup();
  result.export_action =
      show_export_jobs(in.palette, in.jobs, plan.pin ? &*plan.pin : nullptr, &drawn.jobs, plan.layout.jobs);
  ImGui::EndGroup();
  ImGui::SetCursorScreenPos(ImVec2(region.min.x, ImGui::GetCursorScreenPos().y));
}

}  // namespace

float workspace_area_least(const WorkspaceStatusInputs& in) {
  if (!in.media) return 0.0f;
  const float spacing = pt(4);  // the status area's line spacing
  float least = pt(kPreviewLeast);
  if (!status_area_visible(in.import, in.problems, in.jobs.size())) return least;
  least += spacing;
  const bool blocks = import_in_progress(in.import) || !in.problems.empty();
  if (blocks && in.memory) least += std::min(in.memory->newest_line, in.memory->lines);
  if (!in.jobs.empty())
    least += jobs_panel_size(in.jobs, in.region.width() - pt(8)).header + (blocks ? spacing : 0.0f);
  return least;
}

WorkspaceStatusResult show_workspace_status(const WorkspaceStatusInputs& in) {
  WorkspaceStatusResult result;
  const RectF& region = in.region;
  if (!(region.width() > 0 && region.height() > 0)) return result;
  ImGui::PushClipRect(region.min, region.max, true);
  ImGui::SetCursorScreenPos(region.min);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 4));
  StatusAreaMemory drawn;
  const StatusAreaMemory last = in.memory ? *in.memory : StatusAreaMemory{};
  if (status_area_visible(in.import, in.problems, in.jobs.size())) {
    // The open video's name and some of its picture stay in sight below.
    WorkspaceStatusInputs status = in;
    if (in.media)
      status.region.max.y =
          std::max(region.min.y, region.max.y - pt(kPreviewLeast) - ImGui::GetStyle().ItemSpacing.y);
    const StatusPlan plan = plan_status_area(status, last, drawn);
    if (plan.blocks && plan.blocks_height > 0) show_status_blocks(status, plan, last, drawn, result);
    // The next line starts at the host window's left edge, which need not be the region's.
    ImGui::SetCursorScreenPos(ImVec2(region.min.x, ImGui::GetCursorScreenPos().y));
    if (!in.jobs.empty()) show_status_jobs(status, plan, drawn, result);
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
      result.media_name = show_preview_area(in.palette, in.media, in.player, result.player_action);
    ImGui::EndChild();
  }
  ImGui::PopStyleVar();
  ImGui::PopClipRect();
  return result;
}

}  // namespace velko::ui
