#pragma once
// What the area above the editing dock must show however little room it has:
// the open video's name with some of its picture, the newest problem line
// whole, the jobs' header with its count; and nothing cut to a sliver.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "export/queue.hpp"

#include "support/ui_driver.hpp"

namespace velko::test {

// `count` jobs titled "задание 0", "задание 1", …: the first running, 40% done,
// the others done with a result in `folder`.
inline std::vector<exporting::ExportJob> jobs_one_running(int count, const std::filesystem::path& folder) {
  std::vector<exporting::ExportJob> jobs;
  for (int i = 0; i < count; ++i) {
    exporting::ExportJob job;
    job.id = 900 + static_cast<std::uint64_t>(i);
    job.title = "задание " + std::to_string(i);
    if (i == 0)
      job.status = exporting::JobStatus::Running{0.4f, exporting::RemainingTime{75, 0}};
    else
      job.status = exporting::JobStatus::Done{folder / ("result-" + std::to_string(i) + ".mp4")};
    jobs.push_back(std::move(job));
  }
  return jobs;
}

inline ::testing::AssertionResult status_area_fits(const UiDriver& ui, const std::string& video,
                                                   const std::string& newest_problem, int jobs) {
  const auto fail = [&] { return ::testing::AssertionFailure() << "\n" << ui.describe(); };
  const auto area = ui.drawn_rect("velko-preview-area");
  const auto central = ui.drawn_rect("velko-central");
  const auto dock = ui.drawn_rect("velko-editing-dock");
  const auto lines = ui.drawn_rect("velko-workspace-status");
  const auto blocks = ui.drawn_rect("velko-status-blocks");
  if (!area || !central || !dock || !lines || !blocks) return fail() << "an area is not drawn";
  const ImRect above_dock(central->Min, ImVec2(central->Max.x, dock->Min.y));
  bool name_in_area = false;
  for (const auto& n : ui.find_all(video)) name_in_area = name_in_area || area->Contains(ImRect(n.min, n.max));
  if (!name_in_area) return fail() << "the open video's name is not in the preview";
  // The name's line and some of the picture below it.
  if (area->GetHeight() < 36) return fail() << "the preview is squeezed to " << area->GetHeight();
  const auto newest = ui.find(newest_problem);
  if (!newest) return fail() << "no newest problem line";
  const ImRect line(newest->min, newest->max);
  if (!lines->Contains(line) || !blocks->Contains(line)) return fail() << "the newest problem line is cut";
  const auto title = ui.find("Проблемы с файлами и настройками");
  const auto hide = ui.find("Скрыть");
  if (title && hide && title->max.x > hide->min.x) return fail() << "the title runs under \"Скрыть\"";
  if (jobs > 0) {
    const auto header = ui.find_containing("Задания · " + std::to_string(jobs));
    if (!header) return fail() << "no jobs' header";
    if (!above_dock.Contains(ImRect(header->min, header->max))) return fail() << "the jobs' header is cut";
  }
  // No sliver at the edges of the status area's views: of a line, a title, a
  // button or a job's card that shows there, at least half is in sight.
  for (const char* view : {"velko-status-blocks", "velko-workspace-status", "velko-export-jobs-list"}) {
    const auto v = ui.drawn_rect(view);
    if (!v) continue;
    for (const auto& n : ui.nodes()) {
      const ImRect r(n.min, n.max);
      if (!(r.GetHeight() > 0) || !v->Overlaps(r) || !above_dock.Contains(r.Min)) continue;
      const float shown = std::min(r.Max.y, v->Max.y) - std::max(r.Min.y, v->Min.y);
      if (shown < r.GetHeight() / 2)
        return fail() << "\"" << n.label << "\" cut to a sliver by " << view << ": " << r.Min.y << "–" << r.Max.y
                      << " in " << v->Min.y << "–" << v->Max.y;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace velko::test
