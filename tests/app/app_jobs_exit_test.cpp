// Export jobs' ends in the log, and the exit hook.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/app.hpp"
#include "app_fixture.hpp"
#include "export/scratch.hpp"
#include "platform/thread.hpp"
#include "support/gate.hpp"
#include "youtube/fake_net.hpp"
#include "youtube/tasks.hpp"

namespace velko::app::test {
namespace {

using exporting::CancelState;
using exporting::JobOutcome;

// A flag one thread sets and another waits for, with a limit so a hang fails.
class Signal {
 public:
  void set() {
    {
      std::lock_guard lk(m_);
      on_ = true;
    }
    cv_.notify_all();
  }
  bool wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return on_; });
  }
  bool is_set() {
    std::lock_guard lk(m_);
    return on_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool on_ = false;
};

media::Tools fake_tools() { return media::Tools{abs_path("tools/ffmpeg"), abs_path("tools/ffprobe")}; }

exporting::ExportRequest request_with(std::uint64_t behaviour) {
  exporting::ExportRequest r;
  r.item.start_ms = behaviour;
  r.item.end_ms = behaviour + 1;
  return r;
}

TEST(AppJobs, EveryEndIsLoggedOnceAndATaskWithoutAFinalValueCountsAsFailed) {
  AppHarness h;
  App& app = *h.app;
  // The jobs' threads run this instead of ffmpeg; the start time picks the ending.
  app.export_queue.runner = [](exporting::ExportRequest r, media::Tools, const exporting::CancelSender&,
                               const exporting::CancelReceiver& cancel, const exporting::StatusSink&) -> JobOutcome {
    switch (r.item.start_ms) {
      case 0:
        return JobOutcome::done(abs_path("out/folder/result.mp4"));
      case 1:
        return JobOutcome::failed("Не удалось запустить FFmpeg. нет файла");
      case 2:
        cancel.borrow();
        return JobOutcome::cancelled();
      default:
        throw std::runtime_error("the task ends without a final status");
    }
  };
  exporting::enqueue_export_job(app.export_queue, fake_tools(), "done.mp4", request_with(0));
  exporting::enqueue_export_job(app.export_queue, fake_tools(), "failed.mp4", request_with(1));
  const auto cancelled = exporting::enqueue_export_job(app.export_queue, fake_tools(), "cancelled.mp4", request_with(2));
  exporting::cancel_export_job(app.export_queue, cancelled);
  exporting::enqueue_export_job(app.export_queue, fake_tools(), "broken.mp4", request_with(3));

  auto all_seen = [&] {
    for (const auto& j : app.export_queue.jobs)
      if (j.handles) return false;
    return true;
  };
  ASSERT_TRUE(drive_until([&] { h.frame(); }, all_seen)) << "the jobs did not end";
  for (int i = 0; i < 3; ++i) h.frame();

  struct Expect {
    std::string text;
    ui::LogLevel level;
  };
  const Expect expected[] = {
      {"Сохранён результат «result.mp4»", ui::LogLevel::Info},
      {"Экспорт «failed.mp4» завершился ошибкой. Не удалось запустить FFmpeg. нет файла", ui::LogLevel::Error},
      {"Экспорт «cancelled.mp4» отменён", ui::LogLevel::Info},
      {"Экспорт «broken.mp4» завершился ошибкой. Обработка отрезка прервана.", ui::LogLevel::Error},
  };
  for (const Expect& e : expected) {
    EXPECT_EQ(h.log_count(e.text), 1) << e.text;
    for (const auto& entry : app.log.entries)
      if (entry.text == e.text) {
        EXPECT_EQ(entry.level, e.level) << e.text;
      }
  }
  EXPECT_EQ(app.log.entries.size(), 4u);
  EXPECT_TRUE(app.export_queue.jobs[3].status.is<exporting::JobStatus::Failed>());
}

// A job's warnings (a stalled ffmpeg run, temporary files a scanner held) are
// logged as they come, each once, and before the job's end.
TEST(AppJobs, WarningsAreLoggedAsTheyComeAndBeforeTheResult) {
  exporting::ExportQueue queue = exporting::new_export_queue(Repaint());
  std::mutex m;
  std::condition_variable cv;
  int step = 0;  // the test moves the job on
  auto wait_step = [&](int n) {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return step >= n; });
  };
  queue.runner = [&](exporting::ExportRequest, media::Tools, const exporting::CancelSender&,
                     const exporting::CancelReceiver&, const exporting::StatusSink&) {
    exporting::LeftoverLog::add("FFmpeg не продвигался 25 с и был остановлен; этап экспорта запущен заново.");
    wait_step(1);
    exporting::LeftoverLog::add("Не удалось удалить временный файл x. занят");
    return JobOutcome::failed("сбой");
  };
  exporting::enqueue_export_job(queue, fake_tools(), "a.mp4", request_with(0));
  ui::Log log;
  auto entries_reach = [&](std::size_t n) {
    return drive_until([&] { poll_export_jobs(queue, log); }, [&] { return log.entries.size() >= n; });
  };
  ASSERT_TRUE(entries_reach(1));
  // Seen again and again while the job runs, it is still logged once.
  for (int i = 0; i < 3; ++i) poll_export_jobs(queue, log);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "FFmpeg не продвигался 25 с и был остановлен; этап экспорта запущен заново.");
  EXPECT_EQ(log.entries[0].level, ui::LogLevel::Warning);
  {
    std::lock_guard lk(m);
    step = 1;
  }
  cv.notify_all();
  ASSERT_TRUE(entries_reach(3));
  ASSERT_EQ(log.entries.size(), 3u);
  EXPECT_EQ(log.entries[1].text, "Не удалось удалить временный файл x. занят");
  EXPECT_EQ(log.entries[1].level, ui::LogLevel::Warning);
  EXPECT_EQ(log.entries[2].text, "Экспорт «a.mp4» завершился ошибкой. сбой");
  EXPECT_EQ(log.entries[2].level, ui::LogLevel::Error);
}

TEST(AppJobs, DescribeWritesNothingForAJobStillActive) {
  ui::Log log;
  exporting::ExportJob job;
  job.title = "a.mp4";
  for (exporting::JobStatus s : {exporting::JobStatus{exporting::JobStatus::Queued{}},
                                 exporting::JobStatus{exporting::JobStatus::Running{0.5f, std::nullopt}},
                                 exporting::JobStatus{exporting::JobStatus::Cancelling{}}}) {
    job.status = s;
    describe_export_result(log, job);
  }
  EXPECT_TRUE(log.entries.empty());
}

TEST(AppExit, NoJobs_ReturnsAtOnceRefusingHandOversAndHidingTheWindow) {
  AppHarness h;
  // Whatever stopping the pipe server waits for must not show as a frozen window.
  std::optional<bool> server_stopped_at_hide;
  h.window.on_hide = [&] { server_stopped_at_hide = h.ipc_shared->stop.load(); };
  h.app->on_exit();
  EXPECT_EQ(server_stopped_at_hide, false) << "the window was hidden after the pipe server stopped";
  EXPECT_FALSE(h.app->ipc);
  EXPECT_TRUE(h.ipc_shared->stop.load());
  EXPECT_TRUE(h.window.hidden.load());
}

TEST(AppExit, RunningJobIsCancelledAndWaitedForYouTubeIsFlaggedOnly) {
  AppHarness h;
  App& app = *h.app;
  Signal started, ended;
  std::atomic<bool> server_stopped_at_cancel{false}, hidden_at_cancel{false};
  auto shared = h.ipc_shared;
  FakeWindow* window = &h.window;
  app.export_queue.runner = [&, shared, window](exporting::ExportRequest, media::Tools, const exporting::CancelSender&,
                                                const exporting::CancelReceiver& cancel,
                                                const exporting::StatusSink&) -> JobOutcome {
    started.set();
    exporting::CancelReceiver reader = cancel;
    reader.wait_for([](CancelState s) { return s == CancelState::CancelRequested; });
    // What a second start would meet while the exit waits for this job.
    server_stopped_at_cancel.store(shared->stop.load());
    hidden_at_cancel.store(window->hidden.load());
    // Still some work after the cancel: the exit must wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended.set();
    return JobOutcome::cancelled();
  };
  const auto id = exporting::enqueue_export_job(app.export_queue, fake_tools(), "long.mp4", request_with(0));
  ASSERT_TRUE(started.wait()) << "the job did not start";
  h.frame();
  // The Auto scenario follows that job.
  app.auto_scenario.phase = ui::AutoExporting{{}, {}, {}, id};

  // A YouTube operation whose thread ends only when the test lets it.
  auto [youtube_tx, youtube_rx] = make_channel<youtube::TaskEvent>();
  app.youtube_state.task.emplace(std::move(youtube_rx), std::make_shared<youtube::CancelFlag>(false));
  auto flag = app.youtube_state.task->cancel;
  Signal release;
  std::thread youtube([&] { release.wait(); });

  app.on_exit();
  EXPECT_TRUE(ended.is_set()) << "the exit returned before the job's task ended";
  EXPECT_TRUE(server_stopped_at_cancel.load()) << "hand-overs were still taken while the exit waited";
  EXPECT_TRUE(hidden_at_cancel.load());
  EXPECT_FALSE(app.export_queue.jobs[0].handles);
  EXPECT_TRUE(app.auto_scenario.stop_requested);
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(release.is_set()) << "the exit waited for the YouTube thread";
  release.set();
  youtube.join();
}

// "Отключить" and then closing Velko at once: the revoke's answer comes while
// the exit runs, and the stored sign-in is gone before the process may end.
TEST(AppExit, ARevokeUnderWayEndsBeforeTheExitReturns) {
  AppHarness h;
  App& app = *h.app;
  auto client = std::make_shared<const youtube::GoogleClient>(
      youtube::GoogleClient{std::string("7-exit") + std::string(youtube::kClientIdSuffix), std::nullopt});
  const std::string target = youtube::credential_target(*client);
  ASSERT_TRUE(youtube::store_refresh_token(target, "rt").ok());
  Signal asked, answer;
  youtube::test::FakeNet net([&](const youtube::test::Request& r) {
    if (r.path != "/revoke") return Result<youtube::HttpResponse>(youtube::test::reply(404));
    asked.set();
    answer.wait();
    return Result<youtube::HttpResponse>(youtube::test::reply(200));
  });
  ui::begin_task(app.youtube_state, ui::TaskKind::Revoke, youtube::spawn_revoke_task(client, Repaint()));
  ASSERT_TRUE(asked.wait()) << "the revoke did not ask";
  h.window.on_hide = [&] { answer.set(); };  // the answer arrives as the window goes
  app.on_exit();
  EXPECT_EQ(*youtube::read_refresh_token(target), std::nullopt) << "the next start would still be signed in";
  answer.set();
  ASSERT_TRUE(platform::wait_for_detached_threads(youtube::kTaskThreadName, std::chrono::seconds(30)));
  (void)youtube::delete_refresh_token(target);
}

// Closing while ffprobe reads a file: the exit kills it rather than waiting
// for it (a stand-in that would sleep a minute, past the probe's deadline).
TEST(AppExit, ARunningImportFfprobeIsKilledNotWaitedFor) {
  velko::test::TempDir dir;
  const fs::path ffprobe = dir.path() / velko::test::child_exe().filename();
  std::error_code ec;
  fs::create_hard_link(velko::test::child_exe(), ffprobe, ec);
  if (ec) fs::copy_file(velko::test::child_exe(), ffprobe);
  velko::test::write_file(dir / "fake-ffmpeg-plan.txt", "1 hang\n");
  const fs::path video = dir / "clip.mp4";
  velko::test::write_file(video, "not empty");

  AppHarness h(AppOptions{}.with_import_tools(media::Tools{ffprobe, ffprobe}));
  h.app->queue_import({video}, false);
  velko::test::ProcessMark pid;
  ASSERT_TRUE(velko::test::eventually(
      [&] {
        std::error_code e;
        if (!fs::exists(dir / "hanging", e)) return false;
        pid = velko::test::parse_process_mark(velko::test::read_file(dir / "hanging"));
        return pid.pid != 0;
      },
      std::chrono::milliseconds(60000)))
      << "the stand-in ffprobe never started";
  ASSERT_FALSE(velko::test::process_gone(pid));

  const auto closed = std::chrono::steady_clock::now();
  h.app->on_exit();
  h.app.reset();  // as the frame loop drops the App after the exit hook
  const auto gone = std::chrono::steady_clock::now();
  EXPECT_TRUE(velko::test::process_gone(pid)) << "ffprobe outlived the App";
  // The probe's own deadline is 30 s; a kill takes a moment.
  EXPECT_LT(gone - closed, std::chrono::seconds(2));
}

}  // namespace
}  // namespace velko::app::test
