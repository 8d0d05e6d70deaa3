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
#include "ui/in_sight.hpp"
#include "ui/style.hpp"
#include "ui/workspace/import_failures.hpp"
#include "ui/workspace/preview_area.hpp"

namespace velko::ui {

// What the status area reads of the import counters.
struct ImportProgress {
  bool batches_in_flight = false;  // import_batches is not empty
  std::uint64_t queued = 0;
  std::uint64_t done = 0;
  // Paths on their way to the import worker (a long launch request being
  // read in), or every file answered but what they were imported for not
  // shown yet (a long Join list being taken in): the line stays meanwhile.
  bool taking_in = false;
  // Of `queued`, how far the paths are read in (those sent to the import
  // worker whole): the bar shows it under `done`, so a long list being read
  // in shows its work.
  std::uint64_t read = 0;
  bool operator==(const ImportProgress&) const = default;
};

bool import_in_progress(const ImportProgress& progress);
// done / queued in single precision, at most 1; 0 with nothing queued.
float import_fraction(const ImportProgress& progress);
// The same for `read`, never below import_fraction.
float import_read_fraction(const ImportProgress& progress);
std::string import_count_text(const ImportProgress& progress);

struct ProblemList {
  const std::optional<std::string>& startup_notice;
  const std::vector<std::string>& notices;
  const ImportFailureList& import_failures;
  bool empty() const { return !startup_notice && notices.empty() && import_failures.empty(); }
};

// Anything to show: an import, a problem or a job.
bool status_area_visible(const ImportProgress& progress, const ProblemList& problems, std::size_t job_count);

// What the status area holds, in toolkit units, as the last frame measured it
// (the jobs as they are now).
struct StatusContent {
  // The blocks shown whole: the import block, the problems' frame and
  // header, each with the space after it.
  float fixed = 0;
  float lines = 0;        // every problem line
  float newest_line = 0;  // the newest problem line, with the space above it
  float jobs_header = 0;  // the jobs panel's header and the space below it; 0 without jobs
  float jobs = 0;         // every job card; 0 while the list is folded
  float first_job = 0;    // the newest job's card
  float jobs_most = 0;    // the most the jobs list ever takes
};
// The heights of the status area's parts. The import line, the newest problem
// line and a job's card are shown whole side by side; then the jobs list takes
// up to its most and the problem lines the rest, within a third of the region.
// When the region cannot hold even those, the jobs keep their header, the
// blocks the newest problem line, scrolled to it, and a job's card comes
// whole if the rest holds it; nothing is cut to a sliver.
struct StatusLayout {
  float blocks = 0;  // the blocks' area (less than fixed + lines: it scrolls)
  float lines = 0;   // the problem lines' view
  float jobs = 0;    // the jobs list's view
  bool operator==(const StatusLayout&) const = default;
};
StatusLayout status_layout(float region_height, const StatusContent& content);

// Which problem line came last, followed from frame to frame by counting what
// each list holds: a new notice, else a new or renewed import failure, else a
// start-up notice that came. A notice wins a tie: the program writes it after
// the failures it sums up.
enum class NewestProblem : std::uint8_t { None, Startup, Notice, Failure };
struct ProblemsSeen {
  bool startup = false;
  std::size_t notices = 0;
  std::uint64_t failure_records = 0;
  NewestProblem newest = NewestProblem::None;
  bool operator==(const ProblemsSeen&) const = default;
};
ProblemsSeen see_problems(const ProblemsSeen& last, const ProblemList& now);

// What the status area keeps from one frame to the next: what it measured,
// where the jobs panel and the card under the pointer were, and which problem
// line is newest and whether its view still follows it.
struct StatusAreaMemory {
  bool drawn = false;
  float blocks_height = 0;
  JobsPanelDrawn jobs;
  float fixed = 0;        // StatusContent's, as measured
  float lines = 0;
  float newest_line = 0;
  float newest_top = 0;   // the newest line's top in the lines' content
  float lines_bottom = 0; // the lines' view's bottom in the blocks' content
  ProblemsSeen problems;
  bool follow = false;    // the lines' view keeps the newest line in sight
  ImRect blocks_view;     // where the blocks' area was
};
// While the pointer rests on the jobs panel drawn last frame, the blocks above
// keep their height and the panel its list's, and a card under the pointer its
// place: what comes above waits until the pointer leaves. A turned wheel
// scrolls instead.
std::optional<JobsPin> resting_pin(const StatusAreaMemory& last, ImVec2 pointer, bool wheel_turned);

// The import block and the problems block, the problem
// lines in a view `lines_most` high at most, scrolled to `lines_scroll` (none:
// left where it was); with what was measured for the next frame.
struct StatusBlocksDrawn {
  bool hide = false;  // "Скрыть" was clicked
  float fixed = 0, lines = 0, newest_line = 0, newest_top = 0;
  float lines_bottom = 0;  // the lines' view's bottom in the blocks' content
  std::vector<DrawnItem> notice_lines;  // by the notices' order
};
StatusBlocksDrawn show_import_and_problems(const Palette& p, const ProblemList& problems,
                                           const ImportProgress& progress, NewestProblem newest, float lines_most,
                                           std::optional<float> lines_scroll);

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
  // Where each notice (by the notices' order) and the selected video's name
  // were drawn, for judging once the frame is laid out whether they were seen.
  std::vector<DrawnItem> notice_lines;
  DrawnItem media_name;
};

// Draws the status area (when it has something to show) and the preview area into the region.
WorkspaceStatusResult show_workspace_status(const WorkspaceStatusInputs& in);

// The least height the region must have for the open video's name and a
// strip of its picture, and above them the newest problem line (as the last
// frame measured it) and the jobs' header: the editing dock gives way to it
// in a short window. `in.region` gives the width; its height is not read.
float workspace_area_least(const WorkspaceStatusInputs& in);

}  // namespace velko::ui
