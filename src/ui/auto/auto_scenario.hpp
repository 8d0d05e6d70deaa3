#pragma once
// The Auto scenario: export, upload, link and report form in one go. Its state
// lives in the App; the App starts it, steps it every frame and stops it at exit.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/repaint.hpp"
#include "export/queue.hpp"
#include "media/probe.hpp"
#include "media/tools.hpp"
#include "ui/workspace/segments.hpp"
#include "ui/youtube/youtube_state.hpp"

namespace velko::ui {

struct AutoIdle {};
// The export job runs in the queue under this id.
struct AutoExporting {
  std::uint64_t job_id = 0;
};
using AutoPhase = std::variant<AutoIdle, AutoExporting>;

struct AutoScenario {
  std::optional<std::string> message;
  AutoPhase phase;
  bool window_open = false;
  bool stop_requested = false;

  bool running() const { return !std::holds_alternative<AutoIdle>(phase); }
};

// Opens the Auto window and starts the scenario when nothing runs and its
// preconditions hold; a refusal is left in the message.
void start_auto_scenario(AutoScenario& scenario, YouTubeState& youtube, const media::MediaInfo* item,
                         const SegmentList* segments, std::optional<media::Tools> tools,
                         exporting::ExportQueue& queue);

// Once per frame, after the export jobs' statuses were taken in.
void poll_auto_scenario(AutoScenario& scenario, const Repaint& repaint, exporting::ExportQueue& queue,
                        YouTubeState& youtube);

// Asks the running step to stop: the export job is cancelled.
void stop_auto_scenario(AutoScenario& scenario, exporting::ExportQueue& queue);

}  // namespace velko::ui
