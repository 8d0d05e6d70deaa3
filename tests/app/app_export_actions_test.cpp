// The export window's and the jobs panel's requests carried out by the App:
// the checks and their messages per mode, the success lines, the folder picker,
// cancel, retry, result folders, the upload form and the transport requests.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>

#include "app_fixture.hpp"
#include "export/requests.hpp"
#include "support/support.hpp"

namespace velko::app::test {
namespace {

using exporting::CodecChoice;
using exporting::JobOutcome;
using exporting::OutputLocation;
namespace ea = ui::export_action;
using velko::test::seg;

// Runs the App in an AppHarness with a stub export runner. The stub records each request and ends
// the job at once as failed, so each test checks what was queued, logged and shown, not any export
// work.
class AppExport : public ::testing::Test {
 protected:
  // The options argument lets a derived fixture build the harness differently, for example without
  // tools.
  explicit AppExport(AppOptions o = {}) : h(std::move(o)) {}
  // The runner is replaced before any test queues a job, so every job reaches the stub.
  void SetUp() override {
    // The jobs end at once: what counts here is what was queued.
    h.app->export_queue.runner = [this](exporting::ExportRequest r, media::Tools, const exporting::CancelSender&,
                                        const exporting::CancelReceiver&, const exporting::StatusSink&) {
      // The runner runs on the queue's job threads, so it takes the lock before touching ran.
      std::lock_guard lk(m);
      ran.push_back(std::move(r));
      return JobOutcome::failed("test");
    };
  }
  // Adds a library entry and an empty segment list together, so both share the same index, and
  // returns the new entry for further edits.
  media::MediaInfo& add(const char* tail) {
    h.app->library.push_back(media_at(abs_path(tail)));
    h.app->segment_lists.emplace_back();
    return h.app->library.back();
  }
  std::size_t jobs() const { return h.app->export_queue.jobs.size(); }
  std::vector<std::string> lines(ui::LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& e : h.app->log.entries)
      if (e.level == level) out.push_back(e.text);
    return out;
  }
  // The window is opened first because a refusal must leave it open and a success must close it.
  void run() {
    h.app->export_window_open = true;
    h.app->run_export_action(ea::RunExport{});
  }

  // Before the App: its queue's job threads write here until the App is gone.
  std::mutex m;
  std::vector<exporting::ExportRequest> ran;
  AppHarness h;
};

// One refused run: the message is logged as an error, shown in the window that stays open, nothing is queued.
#define EXPECT_REFUSED(text)                                                   \
  do {                                                                         \
    run();                                                                     \
    EXPECT_EQ(h.app->export_message, std::optional<std::string>(text));       \
    EXPECT_TRUE(h.app->export_window_open);                                   \
    EXPECT_EQ(jobs(), 0u);                                                     \
    EXPECT_EQ(lines(ui::LogLevel::Error).back(), std::string(text));          \
    EXPECT_TRUE(lines(ui::LogLevel::Info).empty());                            \
  } while (0)

// Each refusal in Segments mode, in the order the checks are reached: no selection, an unreadable
// end, an end past the video, no segments, then the item's own check.
TEST_F(AppExport, SegmentsRefusals) {
  h.app->export_mode = ui::ExportMode::Segments;
  EXPECT_REFUSED("Выберите видео для экспорта.");

  add("v/a.mp4");
  h.app->selected = 0;
  // A pending end that is not a whole time code.
  h.app->segment_lists[0].segments[0].end_text = "00:00:0";
  EXPECT_REFUSED("Проверьте начало и конец каждого отрезка.");
  // Past the end of the video.
  h.app->segment_lists[0].segments[0] = seg(2000, 11'000);
  EXPECT_REFUSED("Проверьте начало и конец каждого отрезка.");
  // No segment at all: no job is ever queued empty.
  h.app->segment_lists[0].segments.clear();
  EXPECT_REFUSED("Добавьте отрезок для экспорта.");
  // The item's own check passes through unchanged: AV1 without an encoder.
  h.app->segment_lists[0].segments = {seg(0, 1000)};
  h.app->segment_settings.codec = CodecChoice::Av1;
  // The expected text comes from build_export_item itself, so this follows that check's wording.
  // The ASSERT makes sure it really refuses AV1 here.
  const auto item = exporting::build_export_item(h.app->library[0], 0, 1000, h.app->segment_settings, false, false);
  ASSERT_FALSE(item);
  EXPECT_REFUSED(item.error());
}

TEST_F(AppExport, SegmentsSuccessQueuesOneJobPerSegmentAndClosesTheWindow) {
  // The guillemets in the name show that the name is quoted as it stands in the log line.
  add("v/«клип» 1.mp4");
  h.app->selected = 0;
  // The second segment has no end. It still counts, so two jobs are queued.
  h.app->segment_lists[0].segments = {seg(0, 1000), seg(2000, std::nullopt)};
  h.app->export_message = "старое";
  run();
  EXPECT_FALSE(h.app->export_window_open);
  EXPECT_EQ(jobs(), 2u);
  EXPECT_EQ(lines(ui::LogLevel::Info), std::vector<std::string>{"В очередь добавлен экспорт ««клип» 1.mp4», отрезков 2"});
  EXPECT_TRUE(lines(ui::LogLevel::Error).empty());
}

TEST_F(AppExport, JoinRefusalsAndSuccess) {
  h.app->export_mode = ui::ExportMode::Join;
  add("v/a.mp4");
  add("v/b.mp4");
  h.app->join_list.settings.codec = CodecChoice::H264;
  h.app->join_list.paths = {abs_path("v/a.mp4")};
  EXPECT_REFUSED("Добавьте в склейку хотя бы два видео.");
  // A path that has left the library does not count.
  h.app->join_list.paths = {abs_path("v/a.mp4"), abs_path("v/gone.mp4")};
  EXPECT_REFUSED("Добавьте в склейку хотя бы два видео.");

  h.app->join_list.paths = {abs_path("v/a.mp4"), abs_path("v/b.mp4")};
  h.app->library[1].duration_ms = 0;
  // A zero duration and an unknown one get the same refusal.
  EXPECT_REFUSED("У всех видео должна быть известна положительная длительность.");
  h.app->library[1].duration_ms.reset();
  EXPECT_REFUSED("У всех видео должна быть известна положительная длительность.");
  h.app->library[1].duration_ms = 5000;

  // Copy needs matching stream formats, and media_at gives none, so fast joining is refused.
  h.app->join_list.settings.codec = CodecChoice::Copy;  // no stream formats known
  EXPECT_REFUSED("Потоки видео несовместимы для быстрой склейки. Выберите H.264.");
  h.app->join_list.settings.codec = CodecChoice::Av1;  // no encoder
  EXPECT_REFUSED("AV1 недоступен для этой склейки. Выберите H.264.");

  h.app->join_list.settings.codec = CodecChoice::H264;
  run();
  // The streamed text is only evaluated when the check fails, that is, when a message exists, so
  // the dereference is reached only then.
  EXPECT_EQ(h.app->export_message, std::nullopt) << *h.app->export_message;
  EXPECT_FALSE(h.app->export_window_open);
  EXPECT_EQ(jobs(), 1u);
  EXPECT_EQ(lines(ui::LogLevel::Info), std::vector<std::string>{"В очередь добавлена склейка: 2 видео"});
}

TEST_F(AppExport, SplitRefusalsAndSuccess) {
  h.app->export_mode = ui::ExportMode::Split;
  EXPECT_REFUSED("Выберите видео для разделения.");
  auto& v = add("v/a.mp4");
  h.app->selected = 0;
  v.duration_ms.reset();
  EXPECT_REFUSED("Длительность видео неизвестна — разделение недоступно.");
  v.duration_ms = 0;
  EXPECT_REFUSED("Длительность видео неизвестна — разделение недоступно.");
  v.duration_ms = 60'000;
  // A well-formed zero interval and a text that is not a time code get different messages.
  h.app->split_interval = "00:00:00.000";
  EXPECT_REFUSED("Интервал должен быть больше нуля.");
  h.app->split_interval = "10 минут";
  EXPECT_REFUSED("Укажите интервал в формате HH:MM:SS.mmm.");

  // AV1 for a video 48 pixels wide with only the SVT encoder: refused; H.264 goes.
  h.app->split_interval = " 00:00:20.000 ";
  // Only the SVT encoder is available, and the video is 48 pixels wide; with these, AV1 is refused
  // while H.264 is accepted.
  v.width = 48;
  h.app->encoders.svt_av1 = true;
  h.app->split_settings.codec = CodecChoice::Av1;
  EXPECT_REFUSED("AV1 недоступен для выбранного видео.");
  h.app->split_settings.codec = CodecChoice::H264;
  run();
  EXPECT_FALSE(h.app->export_window_open);
  EXPECT_EQ(jobs(), 1u);
  EXPECT_EQ(lines(ui::LogLevel::Info), std::vector<std::string>{"В очередь добавлено разделение «a.mp4» по 00:00:20.000"});
}

// The same fixture with the App built without FFmpeg tools.
class AppExportNoTools : public AppExport {
 protected:
  AppExportNoTools() : AppExport(AppOptions{}.with_tools(false)) {}
};

TEST_F(AppExportNoTools, EveryModeNeedsTheTools) {
  add("v/a.mp4");
  add("v/b.mp4");
  h.app->selected = 0;
  h.app->join_list.paths = {abs_path("v/a.mp4"), abs_path("v/b.mp4")};
  // The missing tools are reported in every mode, even with a selection and a join list in place.
  for (ui::ExportMode mode : {ui::ExportMode::Segments, ui::ExportMode::Join, ui::ExportMode::Split}) {
    h.app->export_mode = mode;
    EXPECT_REFUSED("FFmpeg не найден.");
  }
  // A retry without the tools is silent.
  h.app->run_export_action(ea::RetryJob{1});
  EXPECT_EQ(jobs(), 0u);
}

// Where the folder dialog starts in each mode and output choice, and how cancelling or choosing a
// folder changes the settings.
TEST_F(AppExport, TheFolderPickerOfEachMode) {
  velko::test::TempDir tmp;
  const fs::path videos = tmp / "видео с пробелами";
  const fs::path chosen = tmp / "готово";
  fs::create_directories(videos);
  fs::create_directories(chosen);
  auto put = [&](const char* name) {
    media::MediaInfo m = media_at(videos / platform::path_from_utf8(name));
    h.app->library.push_back(m);
    h.app->segment_lists.emplace_back();
  };

  // Split without a selection: no dialog at all.
  h.app->export_mode = ui::ExportMode::Split;
  h.app->run_export_action(ea::PickOutputFolder{});
  EXPECT_TRUE(h.dialogs->folders.empty());
  // Segments without a selection: a dialog without a start folder.
  h.app->export_mode = ui::ExportMode::Segments;
  h.app->run_export_action(ea::PickOutputFolder{});
  ASSERT_EQ(h.dialogs->folders.size(), 1u);
  EXPECT_EQ(h.dialogs->folders[0].title, "Папка для экспорта");
  EXPECT_EQ(h.dialogs->folders[0].start_folder, std::nullopt);

  put("a.mp4");
  put("b.mp4");
  h.app->selected = 1;
  // The start folder follows the output choice. A custom folder is used only if it exists. A
  // missing "Velko" folder or a missing custom folder falls back to the folder of the selected
  // video. Join starts from the first listed path that is in the library.
  struct Case {
    ui::ExportMode mode;
    OutputLocation output;
    const char* title;
    fs::path start;
  } cases[] = {
      // The "Velko" folder does not exist yet: the video's own folder.
      {ui::ExportMode::Segments, OutputLocation::velko_folder(), "Папка для экспорта", videos},
      {ui::ExportMode::Segments, OutputLocation::custom_folder(chosen), "Папка для экспорта", chosen},
      {ui::ExportMode::Segments, OutputLocation::custom_folder(tmp / "нет"), "Папка для экспорта", videos},
      {ui::ExportMode::Split, OutputLocation::next_to_video(), "Папка для разделения", videos},
      {ui::ExportMode::Join, OutputLocation::custom_folder(chosen), "Папка для склейки", chosen},
  };
  // The first listed path is not in the library, so Join must skip it and start from a.mp4's
  // folder.
  h.app->join_list.paths = {tmp / "не в списке.mp4", videos / "a.mp4"};
  for (const Case& c : cases) {
    h.dialogs->folders.clear();
    h.app->export_mode = c.mode;
    // Each mode keeps its own settings; the case edits the ones the picker should read.
    exporting::ExportSettings& s = c.mode == ui::ExportMode::Segments ? h.app->segment_settings
                                   : c.mode == ui::ExportMode::Join   ? h.app->join_list.settings
                                                                      : h.app->split_settings;
    s.output = c.output;
    // A cancelled dialog must leave the output exactly as the case set it.
    h.dialogs->next_folder = platform::DialogResult::cancelled();
    h.app->run_export_action(ea::PickOutputFolder{});
    ASSERT_EQ(h.dialogs->folders.size(), 1u) << c.title;
    EXPECT_EQ(h.dialogs->folders[0].title, c.title);
    EXPECT_EQ(h.dialogs->folders[0].start_folder, std::optional<fs::path>(c.start)) << c.title;
    EXPECT_EQ(s.output, c.output) << "cancelling changes nothing";

    // Choosing a folder turns the output into that custom folder, whatever it was before.
    h.dialogs->next_folder = platform::DialogResult::chosen({tmp.path()});
    h.app->run_export_action(ea::PickOutputFolder{});
    EXPECT_EQ(s.output, OutputLocation::custom_folder(tmp.path())) << c.title;
  }
  EXPECT_EQ(h.app->export_message, std::nullopt);

  // Join with no listed video in the library: no start folder.
  h.app->join_list.paths = {tmp / "не в списке.mp4"};
  h.app->export_mode = ui::ExportMode::Join;
  h.dialogs->folders.clear();
  h.app->run_export_action(ea::PickOutputFolder{});
  ASSERT_EQ(h.dialogs->folders.size(), 1u);
  EXPECT_EQ(h.dialogs->folders[0].start_folder, std::nullopt);

  // A picker that cannot open says why in the window.
  h.dialogs->next_folder = platform::DialogResult::failed(platform::kNoDialogMessage);
  h.app->run_export_action(ea::PickOutputFolder{});
  EXPECT_EQ(h.app->export_message, std::optional<std::string>(platform::kNoDialogMessage));
}

// Two cancels of the same job: the first turns it to Cancelling and asks for one repaint; the
// second, and a cancel of an unknown id, change nothing.
TEST_F(AppExport, CancelTwiceChangesNothingTheSecondTime) {
  // Shared with the job's thread, which may still touch it after the test body.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool started = false, released = false;
  };
  // Held by shared_ptr because the job's thread may still use the gate after the test body
  // returns.
  auto gate = std::make_shared<Gate>();
  // The job reports that it started, waits until its cancel state leaves Active, then waits for
  // release. This keeps it in Cancelling while the test checks.
  h.app->export_queue.runner = [gate](exporting::ExportRequest, media::Tools, const exporting::CancelSender&,
                                      const exporting::CancelReceiver& cancel, const exporting::StatusSink&) {
    {
      std::lock_guard lk(gate->m);
      gate->started = true;
    }
    gate->cv.notify_all();
    exporting::CancelReceiver reader = cancel;
    reader.wait_for([](exporting::CancelState s) { return s != exporting::CancelState::Active; });
    // The job ends only when the test is done looking: its end requests a repaint too.
    std::unique_lock lk(gate->m);
    gate->cv.wait(lk, [&] { return gate->released; });
    return JobOutcome::cancelled();
  };
  const auto release = [gate] {
    {
      std::lock_guard lk(gate->m);
      gate->released = true;
    }
    gate->cv.notify_all();
  };
  const auto id = exporting::enqueue_export_job(h.app->export_queue, media::Tools{abs_path("f"), abs_path("p")},
                                                "a.mp4", exporting::ExportRequest{});
  {
    std::unique_lock lk(gate->m);
    // Waits at most 30 s. If the job never started, release runs first so a thread that starts
    // late does not block forever, and only then does the test fail.
    const bool started = gate->cv.wait_for(lk, std::chrono::seconds(30), [&] { return gate->started; });
    lk.unlock();
    if (!started) release();
    ASSERT_TRUE(started) << "the job did not start";
  }
  h.frame();
  const int before = h.repaints->load();
  h.app->run_export_action(ea::CancelJob{id});
  EXPECT_TRUE(std::holds_alternative<exporting::JobStatus::Cancelling>(h.app->export_queue.jobs[0].status.value));
  EXPECT_EQ(h.repaints->load(), before + 1);
  // A second cancel of the same job and a cancel of an unknown id must not repaint or change the
  // status.
  h.app->run_export_action(ea::CancelJob{id});
  h.app->run_export_action(ea::CancelJob{id + 100});  // no such job
  EXPECT_EQ(h.repaints->load(), before + 1);
  EXPECT_TRUE(std::holds_alternative<exporting::JobStatus::Cancelling>(h.app->export_queue.jobs[0].status.value));
  EXPECT_TRUE(h.app->notices.empty());
  EXPECT_TRUE(lines(ui::LogLevel::Error).empty());
  // Without this the runner would wait on released forever. It now returns cancelled.
  release();
}

// Each case checks which shell call is made: a folder is opened as a folder, a file is shown
// selected in its folder, and a shell refusal becomes a notice that includes the shell's code.
TEST_F(AppExport, OpenFolderGivesTheShellAnExistingFolderOrTheFileSelected) {
  velko::test::TempDir tmp;
  const fs::path file = tmp / "клип «1».mp4";
  velko::test::write_file(file, "x");
  struct Case {
    fs::path payload;
    const char* call;
    fs::path gets;
    std::optional<std::string> shell_answer;
    std::optional<std::string> notice;
  } cases[] = {
      {tmp.path(), "folder", tmp.path(), {}, {}},
      {file, "file", file, {}, {}},
      {tmp.path(), "folder", tmp.path(), platform::shell_code_text(2),
       "Проводник не открыл папку результата. Код оболочки Windows 2."},
#ifdef _WIN32
      // The extended-length form reaches the shell as a plain drive path.
      {platform::path_from_utf8("\\\\?\\" + platform::path_to_utf8(tmp.path())), "folder", tmp.path(), {}, {}},
#endif
  };
  for (const Case& c : cases) {
    h.shell->calls.clear();
    h.shell->refusal = c.shell_answer;
    h.app->notices.clear();
    h.app->run_export_action(ea::OpenFolder{c.payload});
    ASSERT_EQ(h.shell->calls.size(), 1u) << platform::path_to_utf8(c.payload);
    EXPECT_EQ(h.shell->calls[0].first, c.call);
    EXPECT_EQ(h.shell->calls[0].second, c.gets);
    EXPECT_EQ(h.app->notices, c.notice ? std::vector<std::string>{*c.notice} : std::vector<std::string>{});
  }
  // A folder that is gone is not handed to the shell.
  h.shell->calls.clear();
  h.app->notices.clear();
  h.app->run_export_action(ea::OpenFolder{tmp / "нет"});
  EXPECT_TRUE(h.shell->calls.empty());
  ASSERT_EQ(h.app->notices.size(), 1u);
  EXPECT_EQ(h.app->notices[0].rfind("Проводник не открыл папку результата. ", 0), 0u) << h.app->notices[0];
  EXPECT_EQ(lines(ui::LogLevel::Error).back(), h.app->notices[0]);
}

// The upload request opens the upload window and closes the account window. The request is ignored
// while an upload task is running.
TEST_F(AppExport, UploadOpensTheUploadWindowUnlessAnOperationRuns) {
  h.app->youtube_state.account_window_open = true;
  h.app->run_export_action(ea::UploadToYouTube{abs_path("out/a.mp4")});
  EXPECT_TRUE(h.app->youtube_state.upload_window_open);
  EXPECT_FALSE(h.app->youtube_state.account_window_open);
  EXPECT_TRUE(h.app->blocking_window_open());

  h.app->youtube_state.upload_window_open = false;
  h.app->youtube_state.task_kind = ui::TaskKind::Upload;
  h.app->youtube_state.task.emplace();
  h.app->run_export_action(ea::UploadToYouTube{abs_path("out/b.mp4")});
  EXPECT_FALSE(h.app->youtube_state.upload_window_open);
  // The fake task is cleared again before the test ends.
  h.app->youtube_state.task.reset();
}

TEST_F(AppExport, CloseAndTransportRequests) {
  h.app->export_window_open = true;
  h.app->run_export_action(ea::CloseExportWindow{});
  EXPECT_FALSE(h.app->export_window_open);

  // Each case sets the frame rate, duration and position, performs one action, and checks the new
  // position and whether playback runs.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::optional<double> rate;
    std::optional<std::uint64_t> duration;
    std::uint64_t position;
    media::PlayerAction action;
    std::uint64_t expected;
    bool plays = false;
  } cases[] = {
      {"25 fps back from 10", 25.0, 10'000, 10, media::PlayerAction::step_frame(-1), 0},
      {"25 fps forward onto the next frame", 25.0, 10'000, 10, media::PlayerAction::step_frame(+1), 40},
      {"2500 fps forward", 2500.0, 10'000, 10, media::PlayerAction::step_frame(+1), 11},
      {"forward at the end", 25.0, 10'000, 10'000, media::PlayerAction::step_frame(+1), 10'000},
      {"no frame rate", std::nullopt, 10'000, 500, media::PlayerAction::step_frame(+1), 500},
      {"NaN frame rate", nan, 10'000, 500, media::PlayerAction::step_frame(-1), 500},
      {"zero frame rate", 0.0, 10'000, 500, media::PlayerAction::step_frame(+1), 500},
      {"seek past a known end", 25.0, 10'000, 0, media::PlayerAction::seek(20'000), 10'000},
      {"seek without a duration", 25.0, std::nullopt, 0, media::PlayerAction::seek(20'000), 20'000},
      {"seek and pause", 25.0, 10'000, 0, media::PlayerAction::seek_and_pause(7'000), 7'000},
      {"play at the end starts from 0", 25.0, 10'000, 10'000, media::PlayerAction::toggle_play(), 0, true},
      {"play in the middle", 25.0, 10'000, 4'000, media::PlayerAction::toggle_play(), 4'000, true},
  };
  for (const Case& c : cases) {
    media::MediaInfo m = media_at(abs_path("v/a.mp4"));
    m.frame_rate = c.rate;
    m.duration_ms = c.duration;
    h.app->player = media::Player{};
    h.app->player.media = m;
    h.app->player.position_ms = c.position;
    h.app->perform_transport(c.action);
    EXPECT_EQ(h.app->player.position_ms, c.expected) << c.what;
    EXPECT_EQ(h.app->player.is_playing(), c.plays) << c.what;
  }
  // Without media nothing moves; the sound switch still flips.
  h.app->player = media::Player{};
  h.app->perform_transport(media::PlayerAction::seek(5000));
  h.app->perform_transport(media::PlayerAction::toggle_play());
  EXPECT_EQ(h.app->player.position_ms, 0u);
  EXPECT_FALSE(h.app->player.is_playing());
  h.app->perform_transport(media::PlayerAction::toggle_mute());
  EXPECT_TRUE(h.app->player.muted);
  // The player is reset again before the test ends.
  h.app->player = media::Player{};
}

}  // namespace
}  // namespace velko::app::test
