#include "ui/auto/auto_scenario.hpp"

namespace velko::ui {

void start_auto_scenario(AutoScenario& scenario, YouTubeState& youtube, const media::MediaInfo* item,
                         const SegmentList*, std::optional<media::Tools> tools, exporting::ExportQueue&) {
  scenario.window_open = true;
  if (scenario.running()) return;  // a running scenario is neither restarted nor changed
  scenario.message.reset();
  scenario.stop_requested = false;
  if (auto ready = check_youtube_ready(youtube); !ready) {
    scenario.message = ready.error();
    return;
  }
  if (!item) {
    scenario.message = "Выберите видео для «Авто».";
    return;
  }
  if (!tools) {
    scenario.message = "FFmpeg и FFprobe не найдены.";
    return;
  }
  // Past these checks the scenario needs a connected channel, which only the
  // sign-in gives; the export and upload steps come with it.
}

void poll_auto_scenario(AutoScenario& scenario, const Repaint&, exporting::ExportQueue& queue, YouTubeState&) {
  const auto* exporting = std::get_if<AutoExporting>(&scenario.phase);
  if (!exporting) return;
  const exporting::ExportJob* job = queue.find(exporting->job_id);
  if (!job || job->status.is_final()) scenario.phase = AutoIdle{};
}

void stop_auto_scenario(AutoScenario& scenario, exporting::ExportQueue& queue) {
  const auto* exporting = std::get_if<AutoExporting>(&scenario.phase);
  if (!exporting) return;
  if (exporting::cancel_export_job(queue, exporting->job_id)) queue.repaint.request();
  scenario.stop_requested = true;
}

}  // namespace velko::ui
