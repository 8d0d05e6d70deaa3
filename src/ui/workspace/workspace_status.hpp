#pragma once
// The status area above the preview: the import's progress, the problems with
// files and settings, and the export jobs; then the preview area below it.
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "export/queue.hpp"
#include "media/player.hpp"
#include "media/probe.hpp"
#include "ui/export/export_jobs.hpp"
#include "ui/export/export_state.hpp"
#include "ui/style.hpp"
#include "ui/workspace/import_failures.hpp"
#include "ui/workspace/preview_area.hpp"

namespace velko::ui {

// What the status area reads of the import counters.
struct ImportProgress {
  bool batches_in_flight = false;  // import_batches is not empty
  std::uint64_t queued = 0;
  std::uint64_t done = 0;
  bool operator==(const ImportProgress&) const = default;
};

bool import_in_progress(const ImportProgress& progress);
// done / queued in single precision, at most 1; 0 with nothing queued.
float import_fraction(const ImportProgress& progress);
std::string import_count_text(const ImportProgress& progress);

struct ProblemList {
  const std::optional<std::string>& startup_notice;
  const std::vector<std::string>& notices;
  const ImportFailureList& import_failures;
  bool empty() const { return !startup_notice && notices.empty() && import_failures.empty(); }
};

bool status_area_visible(const ImportProgress& progress, const ProblemList& problems, std::size_t job_count);
// The height of the import and problem blocks: their content's, in what a third
// of the region leaves beside the jobs panel, which is never cut short.
float status_blocks_height(float content_height, float region_height, float jobs_height);

// What the status area keeps from one frame to the next: the height of its
// blocks and where the jobs panel and the card under the pointer were.
struct StatusAreaMemory {
  bool drawn = false;
  float blocks_height = 0;
  JobsPanelDrawn jobs;
};
// While the pointer rests on the jobs panel drawn last frame, the blocks above
// keep their height and the panel its list's, and a card under the pointer its
// place: what comes above waits until the pointer leaves. A turned wheel
// scrolls instead.
std::optional<JobsPin> resting_pin(const StatusAreaMemory& last, ImVec2 pointer, bool wheel_turned);

// The import block and the problems block; true when "Скрыть" was clicked.
bool show_import_and_problems(const Palette& p, const ProblemList& problems, const ImportProgress& progress);

// What the status area and the preview area need for one frame.
struct WorkspaceStatusInputs {
  RectF region;  // the area the editing dock leaves free
  ImportProgress import;
  ProblemList problems;
  std::span<const exporting::ExportJob> jobs;
  const Palette& palette;
  const media::MediaInfo* media = nullptr;  // the selected video
  PreviewPlayer player;
  StatusAreaMemory* memory = nullptr;  // none: nothing is kept in place
};

struct WorkspaceStatusResult {
  std::optional<media::PlayerAction> player_action;
  bool hide_problems = false;
  std::optional<ExportAction> export_action;  // from the jobs panel
};

// Draws the status area (when it has something to show) and the preview area into the region.
WorkspaceStatusResult show_workspace_status(const WorkspaceStatusInputs& in);

}  // namespace velko::ui
