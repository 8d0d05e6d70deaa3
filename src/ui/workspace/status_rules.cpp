// The status area's texts and visibility, and the drop card's names and size.
#include <fmt/format.h>

#include <algorithm>

#include "platform/os.hpp"
#include "ui/workspace/drop_overlay.hpp"
#include "ui/workspace/workspace_status.hpp"

namespace velko::ui {

bool import_in_progress(const ImportProgress& p) { return p.batches_in_flight && p.done < p.queued; }

float import_fraction(const ImportProgress& p) {
  if (p.queued == 0) return 0.0f;
  return std::min(static_cast<float>(p.done) / static_cast<float>(p.queued), 1.0f);
}

std::string import_count_text(const ImportProgress& p) { return fmt::format("{} из {}", p.done, p.queued); }

std::string import_failure_line(const ImportFailure& f) { return fmt::format("{} — {}", f.name, f.message); }

bool status_area_visible(const ImportProgress& progress, const ProblemList& problems, std::size_t job_count) {
  return import_in_progress(progress) || !problems.empty() || job_count > 0;
}

float status_blocks_height(float content_height, float region_height, float jobs_height) {
  return std::max(0.0f, std::min(content_height, region_height / 3.0f - jobs_height));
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
