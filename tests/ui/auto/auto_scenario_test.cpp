// The Auto scenario's start, per-frame advance and stop, against a stand-in
// export queue (statuses set by the test, as the App copies them each frame)
// and upload tasks whose events the test sends.
#include "ui/auto/auto_scenario.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "auto_support.hpp"
#include "export/job.hpp"

namespace velko::ui {
namespace {

namespace fs = std::filesystem;
using exporting::JobStatus;
using test::AutoDoubles;
using youtube::Privacy;
using youtube::TaskEvent;
namespace ev = youtube::event;

// Builds a 320x240, 25 fps H.264 MP4 of 10000 ms by default, so ranges such as 0 to 1000 lie
// inside it; the folder is absolute on both Windows and other systems, and the file name goes
// through the UTF-8 path helper so Cyrillic names survive.
media::MediaInfo video(std::string name = "Клип.mp4", std::uint64_t duration = 10000) {
  media::MediaInfo m;
#ifdef _WIN32
  m.path = fs::path(L"C:\\Видео") / platform::path_from_utf8(name);
#else
  m.path = fs::path("/video") / platform::path_from_utf8(name);
#endif
  m.file_name = name;
  m.duration_ms = duration;
  m.width = 320;
  m.height = 240;
  m.frame_rate = 25.0;
  m.container = "MP4";
  m.video_codec = "h264";
  return m;
}

// The list is cleared first, so it holds exactly the given ranges and nothing a default-built list
// may carry; each pair is a start and an end in milliseconds, with the other segment fields left
// empty.
SegmentList segments(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
  SegmentList l;
  l.segments.clear();
  for (auto [a, b] : ranges) l.segments.push_back(Segment{a, b, {}, {}, {}, {}});
  return l;
}

media::Tools tools() { return media::Tools{"ffmpeg", "ffprobe"}; }

// The runner of the queue's jobs: records each request and ends at once, or
// waits for its cancel when told to.
struct Runs {
  // The runner locks this before touching the other two fields, since the test reads them too.
  std::mutex m;
  std::vector<exporting::ExportRequest> requests;
  // When set, each job waits for its cancel and ends as cancelled instead of finishing at once.
  bool wait_for_cancel = false;
};

// Each test gets a fresh queue, a connected YouTube state and a fresh scenario; the doubles are
// declared before the context, so they exist when the context is taken from them.
struct AutoTest : ::testing::Test {
  exporting::ExportQueue queue = exporting::new_export_queue(Repaint());
  YouTubeState youtube = test::connected_youtube();
  AutoScenario a;
  AutoDoubles d;
  AutoContext ctx = d.context();
  // Shared with the runner by pointer copy, so the runner keeps it alive however long a job runs.
  std::shared_ptr<Runs> runs = std::make_shared<Runs>();

  void SetUp() override {
    auto r = runs;
    queue.runner = [r](exporting::ExportRequest req, media::Tools, const exporting::CancelSender&,
                       const exporting::CancelReceiver& cancel, const exporting::StatusSink&) {
      bool wait;
      {
        std::lock_guard lk(r->m);
        r->requests.push_back(req);
        wait = r->wait_for_cancel;
      }
      // Bounded: a stop that never arrives fails the test instead of hanging it.
      for (int i = 0; wait && i < 20000 && !exporting::cancel_requested(cancel); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // A job told to wait reports cancelled even if its bounded wait ran out; any other job ends
      // done with one fixed output file.
      return wait ? exporting::JobOutcome::cancelled() : exporting::JobOutcome::done("/out/result.mp4");
    };
  }

  // A job of the queue whose status the test sets, as if the App had copied it.
  exporting::ExportJob& job(JobStatus status) {
    exporting::ExportJob j;
    // Ids come from the queue's counter, so each job is unique and the scenario can find it by id.
    j.id = queue.next_id++;
    j.title = "Клип.mp4";
    j.status = std::move(status);
    queue.jobs.push_back(std::move(j));
    // The reference stays valid only until another job is pushed and the vector may move its
    // elements.
    return queue.jobs.back();
  }
  // Puts the scenario straight into the export step for the given job, skipping the start checks,
  // with private, non-notifying metadata and the same channel id that a start yields below.
  void exporting_phase(std::uint64_t id) {
    youtube::VideoMetadata meta;
    meta.title = "Клип";
    meta.privacy = Privacy::Private;
    meta.notify_subscribers = false;
    a.phase = AutoExporting{"UCchannel", meta, youtube.client, id};
    a.window_open = true;
    a.channel_title = "Мой канал";
  }
  // Export done, upload task started and waiting.
  void uploading() {
    // A job that is already done makes the first poll leave the export step and start the upload.
    auto& j = job(JobStatus::Done{"/out/Клип_cut.mp4"});
    exporting_phase(j.id);
    poll();
    ASSERT_TRUE(std::holds_alternative<AutoUploading>(a.phase));
  }
  // One frame's advance, as the App would call it.
  void poll() { poll_auto_scenario(a, ctx, queue, youtube); }
  void start(const media::MediaInfo* item, const SegmentList* list, std::optional<media::Tools> t = tools()) {
    start_auto_scenario(a, youtube, item, list, std::move(t), queue);
  }
  bool idle() const { return std::holds_alternative<AutoIdle>(a.phase); }
};

// ---- start ----

TEST_F(AutoTest, RefusalsLeaveIdleWithTheirMessageInOrder) {
  const media::MediaInfo v = video();
  const SegmentList one = segments({{0, 1000}});
  const SegmentList bad = segments({{5000, 1000}});
  SegmentList empty;
  empty.segments.clear();
  media::MediaInfo no_duration = video();
  no_duration.duration_ms.reset();
  struct Case {
    const char* name;
    bool channel;
    bool client;
    const media::MediaInfo* item;
    const SegmentList* list;
    bool tools;
    std::string message;
    bool panel_busy = false;
  } cases[] = {
      {"panel operation running", true, true, &v, &one, true, "Дождитесь завершения текущей операции YouTube.", true},
      // Readiness comes first, even without a video.
      {"no channel, no video", false, true, nullptr, nullptr, true, "Войдите через Google в панели YouTube."},
      {"no client", true, false, &v, &one, true, "В этой сборке отсутствует клиент YouTube."},
      {"no video", true, true, nullptr, nullptr, true, "Выберите видео для «Авто»."},
      {"no tools", true, true, &v, &one, false, "FFmpeg и FFprobe не найдены."},
      {"segment ends before it starts", true, true, &v, &bad, true, "Проверьте начало и конец отрезков."},
      {"no duration", true, true, &no_duration, &one, true, "Проверьте начало и конец отрезков."},
      {"no segments", true, true, &v, &empty, true, "Добавьте отрезок для экспорта."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a connected state, then removes the channel or the client or adds a
    // running panel task as it asks.
    youtube = test::connected_youtube();
    if (!c.channel) youtube.channel.reset();
    if (!c.client) youtube.client.reset();
    if (c.panel_busy) {
      auto [tx, rx] = make_channel<youtube::TaskEvent>();
      // A task held in the YouTube state marks the panel as busy, which is checked before anything
      // else.
      youtube.task.emplace(std::move(rx), std::make_shared<youtube::CancelFlag>(false));
    }
    a = AutoScenario{};
    // With a link and step 4 from an earlier run set first, the case shows that a refusal clears
    // both.
    a.link = "https://www.youtube.com/watch?v=old";  // an earlier run's result goes
    a.step = 4;
    start(c.item, c.list, c.tools ? std::optional(tools()) : std::nullopt);
    EXPECT_TRUE(a.window_open);
    EXPECT_TRUE(idle());
    EXPECT_EQ(a.step, 0u);
    EXPECT_EQ(a.message, c.message);
    EXPECT_FALSE(a.link);
    // The channel title is set only when the channel, the client and an idle panel all pass, so it
    // is taken before the video, tool and segment checks.
    EXPECT_EQ(a.channel_title.has_value(), c.channel && c.client && !c.panel_busy);
  }
  // No refusal, in any of the cases, queues a job.
  EXPECT_TRUE(queue.jobs.empty());
}

TEST_F(AutoTest, OneSegmentQueuesATrimAndThreeOneJoinInListOrder) {
  const media::MediaInfo v = video();
  const SegmentList one = segments({{1000, 3000}});
  // Settings chosen before the start are copied into the upload metadata at that moment.
  a.privacy = Privacy::Public;
  a.made_for_kids = true;
  start(&v, &one);
  ASSERT_TRUE(std::holds_alternative<AutoExporting>(a.phase)) << a.message.value_or("");
  const auto& ex = std::get<AutoExporting>(a.phase);
  EXPECT_EQ(ex.channel_id, "UCchannel");
  EXPECT_EQ(ex.metadata.title, "Клип");
  EXPECT_EQ(ex.metadata.description, "");
  EXPECT_EQ(ex.metadata.privacy, Privacy::Public);
  EXPECT_TRUE(ex.metadata.made_for_kids);
  EXPECT_FALSE(ex.metadata.notify_subscribers);
  EXPECT_EQ(a.channel_title, "Мой канал");
  ASSERT_EQ(queue.jobs.size(), 1u);
  EXPECT_EQ(queue.jobs[0].id, ex.job_id);
  EXPECT_EQ(queue.jobs[0].title, "Клип.mp4");
  EXPECT_EQ(queue.jobs[0].request.item.codec, exporting::VideoCodec::H264);
  EXPECT_EQ(queue.jobs[0].request.item.quality, exporting::Quality::Balanced);
  // The output goes next to the source video, in H.264 at balanced quality.
  EXPECT_EQ(queue.jobs[0].request.item.output_dir, v.path.parent_path());
  // With one segment the request holds only its main item; the extra item list stays empty.
  EXPECT_TRUE(queue.jobs[0].request.items.empty());
  EXPECT_EQ(queue.jobs[0].request.item.start_ms, 1000u);

  // A second press only shows the window; the settings no longer count.
  a.window_open = false;
  a.privacy = Privacy::Private;
  start(&v, &one);
  EXPECT_TRUE(a.window_open);
  EXPECT_EQ(queue.jobs.size(), 1u);
  EXPECT_EQ(std::get<AutoExporting>(a.phase).metadata.privacy, Privacy::Public);

  // Only a fresh, idle scenario queues again; the queue still holds the first job, so the new one
  // is at index 1.
  AutoScenario other;
  a = std::move(other);
  // The ranges are not sorted: the first listed becomes the main item and the rest follow in list
  // order, so 4000 leads, then 0, then 2000.
  const SegmentList three = segments({{4000, 5000}, {0, 1000}, {2000, 3000}});
  start(&v, &three);
  ASSERT_EQ(queue.jobs.size(), 2u);
  const auto& req = queue.jobs[1].request;
  ASSERT_EQ(req.items.size(), 2u);
  EXPECT_EQ(req.item.start_ms, 4000u);
  EXPECT_EQ(req.items[0].start_ms, 0u);
  EXPECT_EQ(req.items[1].start_ms, 2000u);
}

// The title comes from the file stem with the spaces around it trimmed and the angle brackets
// removed, falls back to a fixed title when nothing is left, and is cut to 100 characters, as 150
// x become 100 x.
TEST(AutoTitle, FromTheStemTrimmedCleanedAndCut) {
  struct Case {
    std::string name;
    std::string title;
  } cases[] = {
      {"  Клип  .mp4", "Клип"},
      {"<<>>.mp4", "Видео Velko"},
      {"a<b>c.mkv", "abc"},
      {std::string(150, 'x') + ".mp4", std::string(100, 'x')},
      {std::string(120, 'a') + "<<" + ".mp4", std::string(100, 'a')},
  };
  for (const Case& c : cases) {
    media::MediaInfo m = video(c.name);
    EXPECT_EQ(auto_video_title(m), c.title) << c.name;
  }
}

// ---- the export step ----

TEST_F(AutoTest, ExportStatusesDriveTheScenario) {
  struct Case {
    const char* name;
    JobStatus status;
    bool stop_requested;
    bool stays;
    std::optional<float> progress;
    std::optional<std::string> message;
    bool uploads;
  } cases[] = {
      {"queued", JobStatus::Queued{}, false, true, std::nullopt, std::nullopt, false},
      {"cancelling", JobStatus::Cancelling{}, true, true, std::nullopt, std::nullopt, false},
      {"running", JobStatus::Running{0.25f, std::nullopt}, false, true, 0.25f, std::nullopt, false},
      {"failed", JobStatus::Failed{"FFmpeg завершился с ошибкой."}, false, false, std::nullopt,
       "FFmpeg завершился с ошибкой.", false},
      {"cancelled", JobStatus::Cancelled{}, false, false, std::nullopt, "Сценарий остановлен.", false},
      {"done after a stop", JobStatus::Done{"/out/a.mp4"}, true, false, std::nullopt, "Сценарий остановлен.", false},
      {"done", JobStatus::Done{"/out/a.mp4"}, false, false, std::nullopt, std::nullopt, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    a = AutoScenario{};
    // The recorded upload calls are shared by all cases, so they are cleared for each.
    d.uploads.calls.clear();
    exporting_phase(job(c.status).id);
    // A preset of 0.5 shows whether a status replaces the bar, leaves it, or clears it.
    a.progress = 0.5f;
    a.stop_requested = c.stop_requested;
    poll();
    // Queued and cancelling keep the export step and the bar; running sets the bar to its own
    // fraction, as 0.25 here.
    if (c.stays) {
      EXPECT_TRUE(std::holds_alternative<AutoExporting>(a.phase));
      if (c.progress) EXPECT_EQ(a.progress, c.progress);
      else EXPECT_EQ(a.progress, 0.5f);
    } else if (c.uploads) {
      EXPECT_TRUE(std::holds_alternative<AutoUploading>(a.phase));
      EXPECT_EQ(a.step, 1u);
      EXPECT_FALSE(a.progress);
    } else {
      EXPECT_TRUE(idle());
      EXPECT_EQ(a.step, 0u);
      EXPECT_FALSE(a.progress);
    }
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(d.uploads.calls.size(), c.uploads ? 1u : 0u);
  }
}

TEST_F(AutoTest, FinishedExportStartsTheUploadWithTheInputsOfTheStart) {
  uploading();
  ASSERT_EQ(d.uploads.calls.size(), 1u);
  EXPECT_EQ(d.uploads.calls[0].channel_id, "UCchannel");
  // The upload gets the file the export reported, the channel and the metadata fixed at the start.
  EXPECT_EQ(d.uploads.calls[0].file, fs::path("/out/Клип_cut.mp4"));
  EXPECT_EQ(d.uploads.calls[0].metadata.privacy, Privacy::Private);
  EXPECT_EQ(std::get<AutoUploading>(a.phase).exported_file, fs::path("/out/Клип_cut.mp4"));
}

TEST_F(AutoTest, UploadThatCannotStartEndsAfterTheExportStep) {
  d.uploads.refuse = "Не удалось запустить поток YouTube.";
  exporting_phase(job(JobStatus::Done{"/out/a.mp4"}).id);
  poll();
  EXPECT_TRUE(idle());
  // An upload that cannot start ends idle at step 1, the export step counted as finished, with the
  // refusal as the message.
  EXPECT_EQ(a.step, 1u);
  EXPECT_EQ(a.message, "Не удалось запустить поток YouTube.");
}

TEST_F(AutoTest, VanishedJobEndsTheScenario) {
  exporting_phase(job(JobStatus::Running{}).id);
  // The job is gone from the queue, so the next poll cannot find its id.
  queue.jobs.clear();
  a.progress = 0.3f;
  poll();
  EXPECT_TRUE(idle());
  EXPECT_EQ(a.message, "Не найдено задание экспорта.");
  EXPECT_FALSE(a.progress);
}

// ---- the upload step ----

TEST_F(AutoTest, ProgressEventsSetOrClearTheBar) {
  uploading();
  // All waiting events are read in one frame and the last progress wins: 100 of 400 bytes gives
  // 0.25.
  d.uploads.send(ev::Progress{0, 400});
  d.uploads.send(ev::Progress{100, 400});
  poll();
  EXPECT_EQ(a.progress, 0.25f);  // both taken in one frame
  // A total of zero clears the bar instead of dividing by it.
  d.uploads.send(ev::Progress{5, 0});
  poll();
  EXPECT_FALSE(a.progress);
  poll();  // nothing waiting: nothing changes
  EXPECT_TRUE(std::holds_alternative<AutoUploading>(a.phase));
}

TEST_F(AutoTest, DisconnectedClearsTheChannelAndTheUploadsAndGoesOn) {
  uploading();
  // An earlier upload record shows that a disconnect clears the list of uploaded files along with
  // the channel.
  youtube.uploaded.push_back(UploadedFile{"/x.mp4", {"https://www.youtube.com/watch?v=x", std::nullopt}});
  d.uploads.send(ev::Disconnected{});
  // The disconnect does not end the step by itself; the failure that follows does.
  d.uploads.send(ev::Uploaded{fail("Подключите канал YouTube заново.")});
  poll();
  EXPECT_FALSE(youtube.channel);
  EXPECT_TRUE(youtube.uploaded.empty());
  EXPECT_TRUE(idle());
  EXPECT_EQ(a.step, 1u);
  EXPECT_EQ(a.message, "Подключите канал YouTube заново.");
}

TEST_F(AutoTest, UploadEndingsWithoutAResult) {
  struct Case {
    const char* name;
    std::optional<TaskEvent> event;  // none: the worker hangs up
    std::string message;
  } cases[] = {
      {"failure", TaskEvent{ev::Uploaded{fail("YouTube отклонил файл.")}}, "YouTube отклонил файл."},
      {"worker gone", std::nullopt, "Задача YouTube завершилась без результата."},
      {"browser", TaskEvent{ev::OpenBrowser{"https://x"}}, "Неожиданное состояние загрузки YouTube."},
      {"connected", TaskEvent{ev::Connected{std::optional<youtube::Channel>()}}, "Неожиданное состояние загрузки YouTube."},
      {"revoked", TaskEvent{ev::Revoked{Status{}}}, "Неожиданное состояние загрузки YouTube."},
  };
  // Each ending drops the task with its cancel set, clears the bar, copies nothing and stops at
  // step 1; only an upload result or progress belongs to this step, so other events give the
  // unexpected-state message.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    a = AutoScenario{};
    uploading();
    // A progress event is sent first, so the case also shows the bar being cleared.
    d.uploads.send(ev::Progress{1, 2});
    if (c.event)
      d.uploads.send(std::move(*c.event));
    else
      d.uploads.hang_up();
    poll();
    EXPECT_TRUE(idle());
    EXPECT_EQ(a.step, 1u);
    EXPECT_EQ(a.message, c.message);
    EXPECT_FALSE(a.progress);
    EXPECT_TRUE(d.uploads.cancel->load()) << "the dropped task is asked to stop";
    EXPECT_TRUE(d.clipboard.copied.empty());
  }
}

TEST_F(AutoTest, FullRunCopiesTheLinkThenOpensTheReportFormOnTheNextFrame) {
  uploading();
  d.uploads.send(ev::Progress{10, 10});
  d.uploads.send(ev::Uploaded{youtube::UploadedVideo{"https://www.youtube.com/watch?v=abcDEF-_123", Privacy::Unlisted}});
  // The repaint count is read before the poll to show that the poll asks for a new frame.
  const int repaints = d.repaints->load();
  // The first poll copies the link, records the upload and moves to opening the report form at
  // step 3.
  poll();
  EXPECT_TRUE(std::holds_alternative<AutoOpeningReport>(a.phase));
  EXPECT_EQ(a.step, 3u);
  EXPECT_EQ(a.link, "https://www.youtube.com/watch?v=abcDEF-_123");
  EXPECT_EQ(a.actual_privacy, Privacy::Unlisted);
  EXPECT_FALSE(a.progress);
  EXPECT_EQ(d.clipboard.copied, std::vector<std::string>{"https://www.youtube.com/watch?v=abcDEF-_123"});
  EXPECT_GT(d.repaints->load(), repaints);
  EXPECT_TRUE(d.shell.links.empty()) << "the form opens on the next frame";
  ASSERT_EQ(youtube.uploaded.size(), 1u);
  EXPECT_EQ(youtube.uploaded[0].file, fs::path("/out/Клип_cut.mp4"));
  EXPECT_EQ(youtube.uploaded[0].video.link, "https://www.youtube.com/watch?v=abcDEF-_123");

  // The second poll opens the report form, clears the phase and counts step 4; a third poll opens
  // nothing more.
  poll();
  EXPECT_TRUE(idle());
  EXPECT_EQ(a.step, 4u);
  EXPECT_FALSE(a.message);
  EXPECT_EQ(d.shell.links, std::vector<std::string>{"https://forum.velko.app/user/report?action=create"});
  poll();
  EXPECT_EQ(d.shell.links.size(), 1u);
}

TEST_F(AutoTest, ReportFormThatCannotOpen) {
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> shell_refuses;
    std::string message;
  } cases[] = {
      {"shell fails", "https://forum.velko.app/user/report?action=create", "Браузер не найден.",
       "Не удалось открыть форму репорта. Браузер не найден."},
      // An address from the settings that is not an https link is never handed to the shell.
      {"not https", "file:///etc/passwd", std::nullopt, "Не удалось открыть форму репорта. Открываются только ссылки https."},
      {"command", "calc.exe", std::nullopt, "Не удалось открыть форму репорта. Открываются только ссылки https."},
  };
  // The link is kept and the step stays at 3 in each case; addresses that are not https are
  // refused before the shell is ever called.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    a = AutoScenario{};
    d.shell.links.clear();
    d.shell.refuse = c.shell_refuses;
    // The context is rebuilt with this case's report address from the settings.
    ctx = d.context(c.url);
    uploading();
    d.uploads.send(ev::Uploaded{youtube::UploadedVideo{"https://www.youtube.com/watch?v=abcDEF-_123", std::nullopt}});
    poll();
    // The second poll is the frame that tries to open the form.
    poll();
    EXPECT_TRUE(idle());
    EXPECT_EQ(a.step, 3u);
    EXPECT_EQ(a.message, c.message);
    EXPECT_TRUE(a.link);
    EXPECT_TRUE(d.shell.links.empty());
  }
}

TEST_F(AutoTest, LinkThatDoesNotReachTheClipboardIsNotReportedAsCopied) {
  d.clipboard.refuse = "Нет доступа к буферу обмена.";
  uploading();
  d.uploads.send(ev::Uploaded{youtube::UploadedVideo{"https://www.youtube.com/watch?v=abcDEF-_123", std::nullopt}});
  poll();
  poll();
  EXPECT_TRUE(idle());
  // A failed copy stops the run at step 2, and the report form is not opened.
  EXPECT_EQ(a.step, 2u);
  EXPECT_EQ(a.message, "Не удалось скопировать ссылку. Нет доступа к буферу обмена.");
  EXPECT_EQ(a.link, "https://www.youtube.com/watch?v=abcDEF-_123");
  EXPECT_TRUE(d.shell.links.empty());
}

// ---- stop ----

TEST_F(AutoTest, StopWhileIdleChangesNothing) {
  // A stop while idle leaves the flag and any earlier message as they are.
  a.message = "Выберите видео для «Авто».";
  stop_auto_scenario(a, queue);
  EXPECT_TRUE(idle());
  EXPECT_FALSE(a.stop_requested);
  EXPECT_EQ(a.message, "Выберите видео для «Авто».");
}

TEST_F(AutoTest, StopDuringTheExportCancelsTheJobAndNoUploadStarts) {
  // The runner now waits for its cancel, so the job is still running when the stop arrives.
  runs->wait_for_cancel = true;
  const media::MediaInfo v = video();
  const SegmentList one = segments({{0, 1000}});
  start(&v, &one);
  ASSERT_TRUE(std::holds_alternative<AutoExporting>(a.phase));
  // This reference stays valid, since no job is added to the queue afterwards.
  exporting::ExportJob& j = queue.jobs[0];
  stop_auto_scenario(a, queue);
  EXPECT_TRUE(a.stop_requested);
  // The stop marks the job as cancelling at once and sets the flag the poll reads later.
  EXPECT_TRUE(j.status.get<JobStatus::Cancelling>());
  stop_auto_scenario(a, queue);  // a second press asks nothing new
  // The App takes the job's statuses in every frame until it ends.
  for (int i = 0; i < 20000 && !idle(); ++i) {
    exporting::follow_export_job(j);
    poll();
    if (!idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(idle()) << "the job never ended";
  EXPECT_TRUE(j.status.get<JobStatus::Cancelled>());
  EXPECT_FALSE(j.handles) << "no job runs any more";
  EXPECT_EQ(a.message, "Сценарий остановлен.");
  EXPECT_EQ(a.step, 0u);
  EXPECT_TRUE(d.uploads.calls.empty());
}

TEST_F(AutoTest, StopWhileTheJobIsGoneStillCounts) {
  exporting_phase(job(JobStatus::Queued{}).id);
  queue.jobs.clear();
  // With no job to cancel, the stop still sets the flag.
  stop_auto_scenario(a, queue);
  EXPECT_TRUE(a.stop_requested);
  poll();
  EXPECT_TRUE(idle());
  // The next poll reports the missing job instead of the stop.
  EXPECT_EQ(a.message, "Не найдено задание экспорта.");
}

TEST_F(AutoTest, StopDuringTheUploadAsksTheTaskAndWaitsForItsEnd) {
  uploading();
  // The stop sets the task's cancel flag but leaves the phase as it is until the task reports.
  stop_auto_scenario(a, queue);
  EXPECT_TRUE(d.uploads.cancel->load());
  EXPECT_TRUE(a.stop_requested);
  EXPECT_TRUE(std::holds_alternative<AutoUploading>(a.phase)) << "the task reports its own end";
  d.uploads.send(ev::Uploaded{fail("Загрузка остановлена.")});
  poll();
  EXPECT_TRUE(idle());
  // The task's own failure text becomes the message, the step stays at 1, and nothing is recorded
  // as uploaded.
  EXPECT_EQ(a.message, "Загрузка остановлена.");
  EXPECT_EQ(a.step, 1u);
  EXPECT_TRUE(youtube.uploaded.empty());
}

TEST_F(AutoTest, UploadAcceptedBeforeTheStopKeepsTheLinkAndGoesNoFurther) {
  uploading();
  d.uploads.send(ev::Uploaded{youtube::UploadedVideo{"https://www.youtube.com/watch?v=abcDEF-_123", Privacy::Private}});
  // The result already waits when the stop arrives, so the upload counts but the run goes no
  // further.
  stop_auto_scenario(a, queue);  // before the event was read
  poll();
  poll();
  EXPECT_TRUE(idle());
  // Step 2 with the link and the privacy YouTube gave, but nothing is copied or opened; the upload
  // is still recorded.
  EXPECT_EQ(a.step, 2u);
  EXPECT_EQ(a.message, "YouTube успел принять ролик до остановки.");
  EXPECT_EQ(a.link, "https://www.youtube.com/watch?v=abcDEF-_123");
  EXPECT_EQ(a.actual_privacy, Privacy::Private);
  EXPECT_TRUE(d.clipboard.copied.empty());
  EXPECT_TRUE(d.shell.links.empty());
  EXPECT_EQ(youtube.uploaded.size(), 1u);
}

TEST_F(AutoTest, StopBeforeTheReportFormOpensDropsIt) {
  uploading();
  d.uploads.send(ev::Uploaded{youtube::UploadedVideo{"https://www.youtube.com/watch?v=abcDEF-_123", std::nullopt}});
  poll();
  ASSERT_TRUE(std::holds_alternative<AutoOpeningReport>(a.phase));
  // A stop in this phase ends at once without setting the flag, since no task has to report back.
  stop_auto_scenario(a, queue);
  EXPECT_TRUE(idle());
  EXPECT_FALSE(a.stop_requested);
  EXPECT_EQ(a.step, 3u);
  EXPECT_EQ(a.message, "Открытие формы репорта отменено. Ссылка скопирована.");
  // The next frame opens nothing, because the phase that would open the form is gone.
  poll();
  EXPECT_TRUE(d.shell.links.empty());
}

TEST_F(AutoTest, ANewStartClearsTheStopAndTheOldResult) {
  uploading();
  stop_auto_scenario(a, queue);
  d.uploads.send(ev::Uploaded{fail("Загрузка остановлена.")});
  poll();
  ASSERT_TRUE(idle());
  const media::MediaInfo v = video();
  const SegmentList one = segments({{0, 1000}});
  // A new start clears the stop flag, the message and the step before the export begins.
  start(&v, &one);
  EXPECT_FALSE(a.stop_requested);
  EXPECT_FALSE(a.message);
  EXPECT_EQ(a.step, 0u);
  EXPECT_TRUE(std::holds_alternative<AutoExporting>(a.phase));
}

}  // namespace
}  // namespace velko::ui
