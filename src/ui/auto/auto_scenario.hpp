#pragma once
// The Auto scenario: export, upload, link and report form in one go. Its state
// lives in the App; the App starts it, steps it every frame and stops it at exit.
// Everything here runs on the main thread and never waits.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/repaint.hpp"
#include "common/result.hpp"
#include "export/queue.hpp"
#include "export/records.hpp"
#include "media/probe.hpp"
#include "media/tools.hpp"
#include "platform/shell.hpp"
#include "ui/workspace/segments.hpp"
#include "ui/youtube/youtube_state.hpp"
#include "youtube/events.hpp"
#include "youtube/tasks.hpp"
#include "youtube/upload.hpp"

namespace velko::ui {

struct AutoIdle {};
// The export job runs in the queue under `job_id`; the upload's inputs wait here.
struct AutoExporting {
  std::string channel_id;
  youtube::VideoMetadata metadata;
  std::shared_ptr<const youtube::GoogleClient> google_client;
  std::uint64_t job_id = 0;
};
// Dropping the phase drops the task, which asks it to stop.
struct AutoUploading {
  youtube::YouTubeTask upload_task;
  std::filesystem::path exported_file;
};
// The link is on the clipboard; the report form opens on the next frame.
struct AutoOpeningReport {};
using AutoPhase = std::variant<AutoIdle, AutoExporting, AutoUploading, AutoOpeningReport>;

// The number of completed steps: 1 exported, 2 uploaded, 3 link copied, 4 form opened.
using AutoStep = std::uint32_t;
inline constexpr AutoStep kAutoSteps = 4;

struct AutoScenario {
  std::optional<std::string> channel_title;
  // The last failure or stop message of the scenario.
  std::optional<std::string> message;
  std::optional<std::string> link;
  AutoPhase phase;
  std::optional<float> progress;  // 0..1 of the running export or upload
  AutoStep step = 0;
  bool window_open = false;
  // The window comes to the front on its next frame (another window may cover it).
  bool raise_window = false;
  bool stop_requested = false;
  // Settings sent with the upload; read at start only.
  bool made_for_kids = false;
  youtube::Privacy privacy = youtube::Privacy::Unlisted;
  std::optional<youtube::Privacy> actual_privacy;
  // What the panel's own link buttons report (opening the video page, copying
  // the link again). Kept apart so that it never hides the scenario's message.
  std::optional<std::string> link_message;

  bool running() const { return !std::holds_alternative<AutoIdle>(phase); }
};

using SpawnUpload = std::function<Result<youtube::YouTubeTask>(
    std::shared_ptr<const youtube::GoogleClient>, std::string, std::filesystem::path, youtube::VideoMetadata,
    Repaint)>;

// What the scenario reaches outside its own state: the repaint request, the
// system clipboard, the shell and the report form's address. Tests give their own.
struct AutoContext {
  Repaint repaint;
  // Puts text on the system clipboard; the failure says why it could not.
  std::function<Status(std::string_view)> copy_text;
  platform::ShellOpener* shell = nullptr;
  std::string report_url;
  // spawn_upload_task when empty.
  SpawnUpload spawn_upload;
};

// The Auto export: H.264 at "Баланс", next to the video, default names.
exporting::ExportSettings auto_export_settings();

// The upload title of a video: its file stem (or file name), trimmed and cut to
// what the service takes; "Видео Velko" when nothing is left.
std::string auto_video_title(const media::MediaInfo& item);

// Opens the Auto window and starts the scenario when nothing runs and its
// preconditions hold; a refusal is left in the message.
void start_auto_scenario(AutoScenario& scenario, YouTubeState& youtube, const media::MediaInfo* item,
                         const SegmentList* segments, std::optional<media::Tools> tools,
                         exporting::ExportQueue& queue);

// Once per frame, after the export jobs' statuses were taken in.
void poll_auto_scenario(AutoScenario& scenario, const AutoContext& ctx, exporting::ExportQueue& queue,
                        YouTubeState& youtube);

// Asks the running step to stop: the export job is cancelled, the upload's
// cancel flag set; the opening of the report form is dropped at once.
void stop_auto_scenario(AutoScenario& scenario, exporting::ExportQueue& queue);

}  // namespace velko::ui
