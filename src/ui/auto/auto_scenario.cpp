/*
 * Runs the Auto scenario as a state machine over AutoPhase. start_auto_scenario checks YouTube
 * readiness, the chosen video, the tools, the segments and the metadata, then queues one export
 * job and enters AutoExporting. poll_auto_scenario, called once per frame, moves it on:
 * poll_export waits for the job and, once it is Done, spawns the upload and enters AutoUploading;
 * poll_upload reads the task's events until the Uploaded event, and on_uploaded then copies the
 * link and enters AutoOpeningReport, which the next poll turns into opening the report form.
 * stop_auto_scenario only cancels and sets stop_requested; the polls end the run when they see the
 * result.
 */
#include "ui/auto/auto_scenario.hpp"

#include <utility>
#include <vector>

#include "common/text.hpp"
#include "export/requests.hpp"
#include "platform/os.hpp"

namespace velko::ui {

namespace {

using exporting::JobStatus;

// Shown when the export ends through a stop, whether the job was cancelled or finished after the
// stop was asked for.
constexpr std::string_view kStopped = "Сценарий остановлен.";

// Every way back to Idle from a running phase drops the progress bar.
void end_with(AutoScenario& a, std::string message) {
  a.message = std::move(message);
  a.phase = AutoIdle{};
  a.progress.reset();
}

// Called only while the phase is AutoUploading. The phase is moved into `taken` first, so the task
// stays alive until this function returns. Step 2 and the uploaded entry are recorded even after a
// stop request, because the service already holds the video.
void on_uploaded(AutoScenario& a, const AutoContext& ctx, YouTubeState& youtube, youtube::UploadedVideo video) {
  AutoUploading taken = std::move(std::get<AutoUploading>(a.phase));
  a.phase = AutoIdle{};
  a.step = 2;
  a.progress.reset();
  a.actual_privacy = video.privacy;
  a.link = video.link;
  youtube.uploaded.push_back(UploadedFile{taken.exported_file, std::move(video)});
  if (a.stop_requested) {
    a.message = "YouTube успел принять ролик до остановки.";
    return;
  }
  // A link that did not reach the clipboard is not reported as copied, and the
  // report form, which needs it, is not opened.
  Status copied = ctx.copy_text ? ctx.copy_text(*a.link) : fail("Буфер обмена недоступен.");
  if (!copied) {
    a.message = "Не удалось скопировать ссылку. " + copied.error();
    return;
  }
  // Step 3 marks the copied link. The form is opened by a later poll_auto_scenario call, and the
  // repaint request makes sure that call comes even if nothing else changes on screen.
  a.step = 3;
  a.phase = AutoOpeningReport{};
  ctx.repaint.request();
  // `taken` goes here, and with it the finished task's handle.
}

// Takes events one at a time until the queue is empty, the task has finished or the phase is no
// longer AutoUploading. A Progress or Disconnected event loops on to the next event, so one call
// can take in several of them.
void poll_upload(AutoScenario& a, const AutoContext& ctx, YouTubeState& youtube) {
  while (auto* up = std::get_if<AutoUploading>(&a.phase)) {
    youtube::YouTubeTask& task = up->upload_task;
    // A finished task is not read again, because its final event was already handled.
    if (task.finished) return;
    youtube::TaskEvent ev;
    const TryRecv got = task.events.try_recv(ev);
    if (got == TryRecv::Empty) return;
    // A channel that closes without a final event ends the run with a failure message.
    if (got == TryRecv::Closed) {
      task.finished = true;
      end_with(a, "Задача YouTube завершилась без результата.");
      return;
    }
    if (youtube::is_final_event(ev)) task.finished = true;
    // Disconnected forgets the channel and the list of uploaded files, but it does not change the
    // phase.
    if (std::holds_alternative<youtube::event::Disconnected>(ev)) {
      youtube.channel.reset();
      youtube.uploaded.clear();
    } else if (auto* p = std::get_if<youtube::event::Progress>(&ev)) {
      // Example: 25 of 100 sent gives 0.25. A total of 0 hides the bar instead of dividing by
      // zero.
      if (p->total != 0)
        a.progress = static_cast<float>(p->sent) / static_cast<float>(p->total);
      else
        a.progress.reset();
    } else if (auto* u = std::get_if<youtube::event::Uploaded>(&ev)) {
      if (!u->result) {
        end_with(a, u->result.error());
        return;
      }
      on_uploaded(a, ctx, youtube, std::move(*u->result));
      return;
    } else {
      // Any other event kind ends the run instead of leaving it waiting.
      end_with(a, "Неожиданное состояние загрузки YouTube.");
      return;
    }
  }
}

// Called only in AutoExporting. The job is looked up by id every frame. Running copies the job's
// progress and Failed ends the run with the job's message. Queued and Cancelling change nothing.
void poll_export(AutoScenario& a, const AutoContext& ctx, exporting::ExportQueue& queue, YouTubeState& youtube) {
  auto& ex = std::get<AutoExporting>(a.phase);
  const exporting::ExportJob* job = queue.find(ex.job_id);
  if (!job) {
    end_with(a, "Не найдено задание экспорта.");
    return;
  }
  const JobStatus& st = job->status;
  if (const auto* running = st.get<JobStatus::Running>()) {
    a.progress = running->progress;
    return;
  }
  if (const auto* failed = st.get<JobStatus::Failed>()) {
    end_with(a, failed->message);
    return;
  }
  const auto* done = st.get<JobStatus::Done>();
  // A job that is Done after a stop request is not uploaded.
  if (st.get<JobStatus::Cancelled>() || (done && a.stop_requested)) {
    end_with(a, std::string(kStopped));  // a finished file stays where it is
    return;
  }
  if (!done) return;  // Queued or Cancelling

  // The upload inputs are moved out before the phase is reassigned, because assigning AutoIdle
  // destroys the AutoExporting that `ex` refers to.
  AutoExporting taken = std::move(ex);
  std::filesystem::path result = done->path;
  a.phase = AutoIdle{};
  a.step = 1;
  a.progress.reset();
  // A spawner supplied in ctx wins. Otherwise the library's spawn_upload_task is wrapped.
  const SpawnUpload& spawn = ctx.spawn_upload ? ctx.spawn_upload : SpawnUpload(youtube::spawn_upload_task);
  Result<youtube::YouTubeTask> task =
      spawn(std::move(taken.google_client), std::move(taken.channel_id), result, std::move(taken.metadata), ctx.repaint);
  // A failed spawn leaves the scenario idle at step 1, with the spawn error as its message.
  if (!task) {
    a.message = task.error();
    return;
  }
  a.phase = AutoUploading{std::move(*task), std::move(result)};
  // Polled right away, so any events the new task has already queued are taken in this frame.
  poll_upload(a, ctx, youtube);
}

}  // namespace

exporting::ExportSettings auto_export_settings() {
  exporting::ExportSettings s;
  s.name_template.clear();
  s.output = exporting::OutputLocation::next_to_video();
  s.one_file = false;
  s.codec = exporting::CodecChoice::H264;
  s.quality = exporting::Quality::Balanced;
  return s;
}

// Example: the stem "Match 3 " is trimmed to "Match 3" and then passed through
// sanitize_metadata_text with the limit 100. A path with no stem falls back to file_name. A title
// that is blank after sanitizing is replaced by the fixed title.
std::string auto_video_title(const media::MediaInfo& item) {
  const std::filesystem::path stem = item.path.stem();
  const std::string name = stem.empty() ? item.file_name : platform::path_to_utf8(stem);
  std::string title = youtube::sanitize_metadata_text(text::trim(name), 100);
  if (text::trim(title).empty()) return "Видео Velko";
  return title;
}

// Each refusal returns with `message` set and the phase still AutoIdle. The window is opened and
// raised even when a run is in progress.
void start_auto_scenario(AutoScenario& a, YouTubeState& youtube, const media::MediaInfo* item,
                         const SegmentList* segments, std::optional<media::Tools> tools,
                         exporting::ExportQueue& queue) {
  a.window_open = true;
  a.raise_window = true;
  if (a.running()) return;  // a running scenario is neither restarted nor changed
  // Clears the previous run's results. The channel title is cleared as well, so a failed readiness
  // check shows no old channel.
  a.step = 0;
  a.channel_title.reset();
  a.message.reset();
  a.link.reset();
  a.link_message.reset();
  a.actual_privacy.reset();
  a.stop_requested = false;
  a.progress.reset();

  Result<YouTubeReady> ready = check_youtube_ready(youtube);
  if (!ready) {
    a.message = ready.error();
    return;
  }
  a.channel_title = ready->channel_title;
  if (!item) {
    a.message = "Выберите видео для «Авто».";
    return;
  }
  if (!tools) {
    a.message = "FFmpeg и FFprobe не найдены.";
    return;
  }
  // Without a segment list, an empty list is passed together with the video's duration.
  static const SegmentList kNone{{}, 0};
  auto ranges = segments_to_ranges(segments ? segments->segments : kNone.segments, item->duration_ms);
  if (!ranges) {
    a.message = "Проверьте начало и конец отрезков.";
    return;
  }

  youtube::VideoMetadata metadata;
  metadata.title = auto_video_title(*item);
  metadata.description.clear();
  metadata.made_for_kids = a.made_for_kids;
  metadata.notify_subscribers = false;
  metadata.privacy = a.privacy;
  // Checked before anything is queued, so invalid metadata never costs a full export.
  if (Status valid = youtube::validate_video_metadata(metadata); !valid) {
    a.message = valid.error();
    return;
  }

  const exporting::ExportSettings settings = auto_export_settings();
  std::vector<exporting::ExportItem> items;
  // Each range becomes one export item. The first failure returns before the job is queued.
  for (const auto& [start, end] : *ranges) {
    Result<exporting::ExportItem> it = exporting::build_export_item(*item, start, end, settings, false, false);
    if (!it) {
      a.message = it.error();
      return;
    }
    items.push_back(std::move(*it));
  }
  Result<std::uint64_t> id = exporting::queue_auto_export(queue, *tools, item->file_name, std::move(items));
  if (!id) {
    a.message = id.error();
    return;
  }
  // The readiness result is used up here: its channel id and client travel in the phase until the
  // export is done.
  a.phase = AutoExporting{std::move(ready->channel_id), std::move(metadata), std::move(ready->client), *id};
}

void poll_auto_scenario(AutoScenario& a, const AutoContext& ctx, exporting::ExportQueue& queue,
                        YouTubeState& youtube) {
  // The phase goes idle before the open attempt, so a failed open ends the run once instead of
  // being retried every frame.
  if (std::holds_alternative<AutoOpeningReport>(a.phase)) {
    a.phase = AutoIdle{};
    Status opened = ctx.shell ? platform::open_in_shell(*ctx.shell, ctx.report_url) : fail("Оболочка недоступна.");
    if (opened) {
      a.step = 4;
    } else {
      a.message = "Не удалось открыть форму репорта. " + opened.error();
      a.progress.reset();
    }
    return;
  }
  if (std::holds_alternative<AutoExporting>(a.phase)) {
    poll_export(a, ctx, queue, youtube);
    return;
  }
  if (std::holds_alternative<AutoUploading>(a.phase)) poll_upload(a, ctx, youtube);
}

// For export and upload, the phase is left as it is, and the polls end the run. The result of
// cancel_export_job only decides whether a repaint is requested.
void stop_auto_scenario(AutoScenario& a, exporting::ExportQueue& queue) {
  if (auto* ex = std::get_if<AutoExporting>(&a.phase)) {
    if (exporting::cancel_export_job(queue, ex->job_id)) queue.repaint.request();
    a.stop_requested = true;
  } else if (auto* up = std::get_if<AutoUploading>(&a.phase)) {
    // The upload can still finish after this flag is set; on_uploaded then reports that it was
    // accepted.
    if (up->upload_task.cancel) up->upload_task.cancel->store(true);
    a.stop_requested = true;
  } else if (std::holds_alternative<AutoOpeningReport>(a.phase)) {
    end_with(a, "Открытие формы репорта отменено. Ссылка скопирована.");
  }
}

}  // namespace velko::ui
