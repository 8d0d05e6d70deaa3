// The whole journey through the real window, with the real ffmpeg: two videos
// dropped, previewed, cut into two typed segments, exported in every mode, each
// job followed to its end in the jobs panel, the results probed, the folder
// shown, an export cancelled and retried. Only the desktop's pickers and shell
// answer for the user; nothing outside the chosen folder may change. The App's
// ffmpeg is a stand-in that becomes the real one at once, except that the run
// to be cancelled waits for the test until it has been cancelled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "journey_driver.hpp"
#include "journey_support.hpp"
#include "platform/os.hpp"
#include "platform/windows_path.hpp"
#include "support/gate.hpp"
#include "support/stall_time.hpp"
#include "support/support.hpp"

namespace velko::journey {
namespace {

using exporting::JobStatus;
using ui::AccessRole;

// Copy cuts land on key frames (one a second in the clips); two frames of slack.
constexpr double kSlack = 0.081;

std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

struct Expected {
  std::string name;
  double seconds;
};

void expect_result(const fs::path& folder, const Expected& e) {
  SCOPED_TRACE(e.name);
  const fs::path file = folder / platform::path_from_utf8(e.name);
  ASSERT_TRUE(fs::is_regular_file(file)) << utf8(file) << " is missing";
  const media::MediaInfo m = probe(file);
  EXPECT_NEAR(seconds(m), e.seconds, kSlack);
  EXPECT_EQ(m.video_codec, "h264");
  EXPECT_EQ(m.audio_codecs, std::vector<std::string>{"aac"});
  EXPECT_EQ(m.width, 320u);
  EXPECT_EQ(m.height, 240u);
}

class Journey : public ::testing::Test {
 protected:
  void SetUp() override {
    VELKO_REQUIRE_FFMPEG();
    src_ = root_.path() / "src";
    out_ = root_.path() / "out";
    fs::create_directories(src_);
    fs::create_directories(out_);
    // a: 7 s; b: 3 s of the same streams, so that they join by stream copy.
    a_ = make_clip(src_, "a.mp4", Clip{7.0});
    b_ = make_clip(src_, "b.mp4", Clip{3.0});
    a_ = fs::canonical(a_);
    b_ = fs::canonical(b_);
    out_ = fs::canonical(out_);
    before_ = snapshot(root_.path());
    relay_ = scratch_.path() / "ffmpeg";
    fs::create_directories(relay_);
    ffmpeg_ = test::stand_in_tool(relay_, "fake-ffmpeg-relay", utf8(test::ffmpeg_exe()));
  }

  // The pids of the App's ffmpeg runs that were held, from their "started-PID" files.
  std::vector<std::uint64_t> held_runs() const {
    std::vector<std::uint64_t> pids;
    for (const auto& e : fs::directory_iterator(relay_)) {
      const std::string name = utf8(e.path().filename());
      if (name.rfind("started-", 0) == 0) pids.push_back(std::stoull(name.substr(8)));
    }
    return pids;
  }

  test::TempDir root_, scratch_;
  fs::path src_, out_, a_, b_, relay_, ffmpeg_;
  std::map<std::string, FileState> before_;
};

TEST_F(Journey, DropPreviewCutExportFollowOpenCancelRetry) {
  DriverOptions options;
  options.dialogs = std::make_shared<AnsweringDialogs::Shared>();
  options.dialogs->folder = out_;
  options.shell = std::make_shared<RecordingShell::Shared>();
  options.settings_dir = scratch_.path() / "settings";
  fs::create_directories(options.settings_dir);
  options.ffmpeg = ffmpeg_;
  // Set for the held run only (see below); every other run keeps the product's
  // rule, which stops and retries an ffmpeg run that deadlocked.
  std::optional<test::ScopedStallTime> stall_time;
  if (const auto theme = platform::env_var("VELKO_JOURNEY_THEME"); theme && platform::from_os(*theme) == "light")
    test::write_file(options.settings_dir / "settings.json", "{\"theme\":\"light\",\"last_video_directory\":null}");
  Driver d(options);

  // The empty window invites the user to add videos.
  d.until("the empty state", [&] { return d.node(AccessRole::Button, "Выбрать видео") != nullptr; });
  d.shot("01-empty");

  // --- Two videos dropped: both imported, both previewed. ---
  d.drop({a_, b_});
  d.shot("02-importing");
  d.until("both videos imported", [&] {
    return d.app().library.size() == 2 && d.app().import_batches.empty() && d.app().import_failures.empty();
  });
  ASSERT_TRUE(d.app().selected);
  auto previewing = [&](const fs::path& p) {
    const auto& player = d.app().player;
    return player.media && same_path(player.media->path, p) && player.texture.has_value();
  };
  auto show = [&](const fs::path& p, const char* name) {
    d.click(AccessRole::Button, name);
    d.until(std::string("the preview of ") + name, [&] { return previewing(p); });
    EXPECT_TRUE(d.node(AccessRole::Label, name) || d.node_containing(AccessRole::Label, "320 × 240"))
        << "the preview's header names the video";
  };
  show(b_, "b.mp4");
  d.shot("03-preview-b");
  show(a_, "a.mp4");
  const std::size_t ai = *d.app().selected;

  // --- Two segments of a, typed: 1 s to 3 s, and 4 s to 6.5 s. ---
  d.type(AccessRole::TextField, "Начало", "00:00:01.000");
  d.type(AccessRole::TextField, "Конец", "00:00:03.000");
  d.click(AccessRole::Button, "Добавить отрезок");
  d.until("a second segment", [&] { return d.app().segment_lists[ai].segments.size() == 2; });
  d.until("the new segment selected", [&] { return d.app().segment_lists[ai].selected == 1; });
  d.type(AccessRole::TextField, "Конец", "00:00:06.500");
  d.type(AccessRole::TextField, "Начало", "00:00:04.000");
  d.until("both segments typed", [&] {
    const auto& s = d.app().segment_lists[ai].segments;
    return s.size() == 2 && s[0].start_ms == 1000 && s[0].end_ms == 3000u && s[1].start_ms == 4000 &&
           s[1].end_ms == 6500u;
  });
  d.shot("04-two-segments");

  std::size_t jobs_seen = 0;
  // Opens the export window on a tab, points the mode at the chosen folder and
  // starts it with its main button; the window closes when the job is queued.
  auto open_export = [&](const char* tab) {
    d.click(AccessRole::Button, "Экспортировать");
    d.until("the export window", [&] { return d.app().export_window_open && d.node(AccessRole::Button, tab) != nullptr; });
    d.click(AccessRole::Button, tab);
  };
  auto choose_folder = [&] {
    d.click(AccessRole::Button, "Другая…");
    d.until("the chosen folder shown", [&] { return d.node(AccessRole::Button, "Другая…") &&
                                                    d.node(AccessRole::Button, "Другая…")->selected == true; });
  };
  auto run = [&](const char* button, std::size_t new_jobs) {
    d.until(std::string(button) + " enabled", [&] {
      const auto* n = d.node(AccessRole::Button, button);
      return n && n->enabled;
    });
    d.click(AccessRole::Button, button);
    d.until(std::string(button) + " queued", [&] {
      return !d.app().export_window_open && d.app().export_queue.jobs.size() == jobs_seen + new_jobs;
    });
    ASSERT_FALSE(d.app().export_message) << *d.app().export_message;
    jobs_seen += new_jobs;
  };

  // --- Segments as one file. ---
  open_export("Отрезки");
  d.click(AccessRole::Button, "Один файл");
  choose_folder();
  d.shot("05-export-segments-one-file");
  run("Сохранить", 1);

  // --- Segments as separate files, named by a template. ---
  open_export("Отрезки");
  d.click(AccessRole::Button, "Отдельные файлы");
  d.type(AccessRole::TextField, "{name}_cut_{n}", "{name}_part_{n}");
  d.shot("06-export-segments-template");
  run("Сохранить", 2);

  // --- Split at 5 s. ---
  open_export("Разделение");
  choose_folder();
  d.type(AccessRole::TextField, "00:10:00.000", "00:00:05.000");
  d.until("the interval taken", [&] { return d.node_containing(AccessRole::Label, "Частей: 2") != nullptr; });
  d.shot("07-export-split");
  run("Разделить", 1);

  // --- Join by stream copy. ---
  open_export("Склейка");
  choose_folder();
  d.until("both videos listed", [&] { return d.node(AccessRole::Label, "Источники · 2 из 2") != nullptr; });
  d.shot("08-export-join");
  run("Склеить", 1);
  EXPECT_EQ(d.app().export_queue.jobs.back().codec_label, 0) << "equal streams join by stream copy";

  // Every job so far ends done, as the jobs panel shows it.
  d.until("five jobs done", [&] {
    std::size_t done = 0;
    for (const auto& j : d.app().export_queue.jobs) {
      if (const auto* f = j.status.get<JobStatus::Failed>()) ADD_FAILURE() << j.title << ": " << f->message;
      done += j.status.is<JobStatus::Done>();
    }
    return done == 5;
  }, std::chrono::seconds(300));
  EXPECT_EQ(d.count(AccessRole::Label, "готово"), 5u);
  d.shot("09-jobs-done");

  // --- The exact join, cancelled while it runs, then retried. ---
  // Its ffmpeg run is held until the test lets it go: the cancel meets it at work.
  // A held run shows neither progress nor processor work: the product's short
  // stall rule would stop it, were the test slow to cancel on a loaded machine.
  // A run takes the rule in force when it starts.
  stall_time.emplace(std::chrono::minutes(10), std::chrono::minutes(10));
  test::write_file(relay_ / "hold", "");
  open_export("Склейка");
  d.click(AccessRole::Button, "H.264");
  run("Склеить", 1);
  const std::uint64_t exact_id = d.app().export_queue.jobs.back().id;
  EXPECT_EQ(d.app().export_queue.jobs.back().codec_label, 1);
  d.until("the exact join running, its ffmpeg held", [&] {
    const auto& s = d.app().export_queue.jobs.back().status;
    if (s.is<JobStatus::Done>()) ADD_FAILURE() << "the exact join ended before it could be cancelled";
    return (s.is<JobStatus::Running>() && !held_runs().empty()) || s.is<JobStatus::Done>();
  }, std::chrono::seconds(120));
  d.shot("10-jobs-running");
  d.click(AccessRole::Button, "Отменить задание");
  d.until("the exact join cancelled", [&] {
    return d.app().export_queue.jobs.back().status.is<JobStatus::Cancelled>() &&
           d.node(AccessRole::Label, "отменено") != nullptr;
  }, std::chrono::seconds(120));
  EXPECT_TRUE(velko_leftovers(root_.path()).empty()) << "a cancelled job leaves no scratch file";
  for (const std::uint64_t pid : held_runs())
    EXPECT_TRUE(test::eventually([&] { return test::process_ended(pid); }, std::chrono::seconds(60)))
        << "the cancelled run " << pid << " is left running";
  d.shot("11-jobs-cancelled");
  stall_time.reset();
  // The retry runs the real ffmpeg at once.
  fs::remove(relay_ / "hold");
  d.click(AccessRole::Button, "Повторить экспорт с прежними настройками");
  d.until("the exact join done after the retry", [&] {
    const auto& s = d.app().export_queue.jobs.back().status;
    if (const auto* f = s.get<JobStatus::Failed>()) ADD_FAILURE() << f->message;
    return s.is<JobStatus::Done>() || s.is<JobStatus::Failed>();
  }, std::chrono::seconds(300));
  EXPECT_EQ(d.app().export_queue.jobs.back().id, exact_id) << "a retry keeps the job's id and place";
  EXPECT_EQ(d.app().export_queue.jobs.size(), 6u);

  // --- Every result, by name, length and streams. ---
  // A join lasts as long as its sources together, as ffprobe measures them.
  const double joined = seconds(probe(a_)) + seconds(probe(b_));
  const std::vector<Expected> expected = {
      {"a_joined.mp4", 4.5}, {"a_part_01.mp4", 2.0}, {"a_part_02.mp4", 2.5},   {"a_cut_01.mp4", 5.0},
      {"a_cut_02.mp4", 2.0}, {"a_merged.mp4", joined}, {"a_merged_02.mp4", joined},
  };
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(out_)) names.insert(utf8(e.path().filename()));
  std::set<std::string> want;
  for (const auto& e : expected) want.insert(e.name);
  EXPECT_EQ(names, want);
  for (const auto& e : expected) expect_result(out_, e);
  for (const auto& j : d.app().export_queue.jobs) {
    const auto* done = j.status.get<JobStatus::Done>();
    ASSERT_TRUE(done) << j.title;
    EXPECT_TRUE(same_path(done->path.parent_path(), out_)) << utf8(done->path);
  }

  // --- "Открыть папку" asks the shell for the chosen folder. ---
  d.click(AccessRole::Button, "Открыть папку");
  d.until("the shell asked", [&] {
    std::lock_guard lk(options.shell->m);
    return !options.shell->folders.empty() || !options.shell->files.empty();
  });
  {
    std::lock_guard lk(options.shell->m);
    ASSERT_EQ(options.shell->folders.size(), 1u);
    EXPECT_TRUE(same_path(options.shell->folders[0], out_)) << utf8(options.shell->folders[0]);
    EXPECT_TRUE(options.shell->files.empty());
  }
  {
    std::lock_guard lk(options.dialogs->m);
    EXPECT_EQ(options.dialogs->folder_titles,
              (std::vector<std::string>{"Папка для экспорта", "Папка для разделения", "Папка для склейки"}));
  }

  // Nothing outside the chosen folder changed, and no scratch file is left.
  d.close();
  auto after = snapshot(root_.path());
  for (auto it = after.begin(); it != after.end();) {
    const bool in_out = it->first == "out" || it->first.rfind("out/", 0) == 0 || it->first.rfind("out\\", 0) == 0;
    it = in_out ? after.erase(it) : std::next(it);
  }
  auto before = before_;
  before.erase("out");
  EXPECT_EQ(after, before);
  EXPECT_TRUE(velko_leftovers(root_.path()).empty());
}

}  // namespace
}  // namespace velko::journey
