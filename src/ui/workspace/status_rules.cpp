// The status area's texts and visibility, and the drop card's names and size.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/os.hpp"
#include "ui/workspace/drop_overlay.hpp"
#include "ui/workspace/workspace_status.hpp"

namespace velko::ui {

bool import_in_progress(const ImportProgress& p) {
  return (p.batches_in_flight && p.done < p.queued) || p.taking_in;
}

float import_fraction(const ImportProgress& p) {
  if (p.queued == 0) return 0.0f;
  return std::min(static_cast<float>(p.done) / static_cast<float>(p.queued), 1.0f);
}

float import_read_fraction(const ImportProgress& p) {
  if (p.queued == 0) return 0.0f;
  const float read = std::min(static_cast<float>(p.read) / static_cast<float>(p.queued), 1.0f);
  return std::max(read, import_fraction(p));
}

std::string import_count_text(const ImportProgress& p) { return fmt::format("{} из {}", p.done, p.queued); }

std::string import_failure_line(const ImportFailure& f) { return fmt::format("{} — {}", f.name, f.message); }

bool status_area_visible(const ImportProgress& progress, const ProblemList& problems, std::size_t job_count) {
  return import_in_progress(progress) || !problems.empty() || job_count > 0;
}

StatusLayout status_layout(float region_height, const StatusContent& c) {
  const float need_lines = std::min(c.newest_line, c.lines);
  const float want_jobs = std::min(c.jobs, c.jobs_most);
  const float need_jobs = std::min(c.first_job, want_jobs);
  const float must = c.fixed + need_lines + c.jobs_header + need_jobs;
  StatusLayout out;
  if (must > region_height) {
    // The jobs keep their header; the blocks keep the newest problem line (a
    // handed-over failure among them), scrolled to it; a job's card comes
    // whole or not at all. What is left goes to the preview below: a sliver
    // of an older line or of a card shows nothing. Without problems the
    // import block takes the rest.
    const float rest = std::max(0.0f, region_height - c.jobs_header);
    const bool blocks = c.fixed + c.lines > 0;
    const float line_room = blocks && need_lines > 0 ? std::min(need_lines, rest) : 0.0f;
    out.lines = need_lines;
    out.jobs = rest - line_room >= need_jobs ? need_jobs : 0.0f;
    if (blocks) out.blocks = need_lines > 0 ? line_room : rest - out.jobs;
    return out;
  }
  float spare = std::max(region_height / 3.0f, must) - must;
  out.jobs = need_jobs + std::min(spare, want_jobs - need_jobs);
  spare -= out.jobs - need_jobs;
  // Lines that do not all fit show whole ones, each as high as the newest
  // (with its space): no sliver of one at the view's top.
  float more = c.lines - need_lines;
  if (more > spare) more = c.newest_line > 0 ? std::floor(spare / c.newest_line) * c.newest_line : spare;
  out.lines = need_lines + more;
  out.blocks = c.fixed + out.lines;
  return out;
}

ProblemsSeen see_problems(const ProblemsSeen& last, const ProblemList& now) {
  ProblemsSeen seen;
  seen.startup = now.startup_notice.has_value();
  seen.notices = now.notices.size();
  seen.failure_records = now.import_failures.records();
  if (now.empty()) return seen;
  if (seen.notices > last.notices)
    seen.newest = NewestProblem::Notice;
  else if (seen.failure_records != last.failure_records && !now.import_failures.empty())
    seen.newest = NewestProblem::Failure;
  else if (seen.startup && !last.startup)
    seen.newest = NewestProblem::Startup;
  else
    seen.newest = last.newest;
  // What was newest may have gone since (the list it was in emptied).
  if ((seen.newest == NewestProblem::Notice && now.notices.empty()) ||
      (seen.newest == NewestProblem::Failure && now.import_failures.empty()) ||
      (seen.newest == NewestProblem::Startup && !seen.startup))
    seen.newest = !now.import_failures.empty() ? NewestProblem::Failure
                  : !now.notices.empty()       ? NewestProblem::Notice
                                               : NewestProblem::Startup;
  return seen;
}

std::optional<JobsPin> resting_pin(const StatusAreaMemory& last, ImVec2 pointer, bool wheel_turned) {
  if (!last.drawn || !last.jobs.shown || wheel_turned || !last.jobs.panel.Contains(pointer)) return std::nullopt;
  JobsPin pin;
  pin.list_height = last.jobs.list_height;
  pin.list_scrollbar = last.jobs.list_scrollbar;
  if (last.jobs.card_job_id != 0 && last.jobs.card.Contains(pointer)) {
    pin.job_id = last.jobs.card_job_id;
    pin.card_top = last.jobs.card_top;
  }
  return pin;
}

}  // namespace velko::ui
