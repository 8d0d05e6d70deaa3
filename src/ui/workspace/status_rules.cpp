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

float status_area_height(float content_height, float region_height) {
  return std::max(0.0f, std::min(content_height, region_height / 3.0f));
}

}  // namespace velko::ui
