// The App built from fakes and driven frame by frame with scripted worker answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app_fixture.hpp"
#include "platform/os.hpp"
#include "platform/path_compare.hpp"
#include "support/alloc_count.hpp"
#include "support/support.hpp"

namespace velko::app::test {
namespace {

using launch::LaunchKind;
using ui::LogLevel;

// The exact text the tools line must have. The notice is compared with it whole when only the
// tools are missing, or by its tail after a line feed when a settings error comes first.
const std::string kToolsMissing = "FFmpeg и FFprobe не найдены. Импорт и предпросмотр видео недоступны.";
// JSON cut off before its closing brace, so loading fails. The notice must then start with the
// settings prefix, and the file must still hold this text byte for byte.
const std::string kBrokenSettings = "{\"theme\":\"sepia\"";

// ---- start ----

TEST(AppStart, StartUpNoticeLogAndProbeFollowToolsAndSettings) {
  // One start-up situation: whether the tools are found, the settings file's text (nullopt means
  // no file at all), which parts the notice must hold, and whether the theme ends light.
  struct Case {
    const char* name;
    bool tools;
    std::optional<std::string> settings;
    bool notice_has_settings_error;
    bool notice_has_tools_line;
    bool light;
  };
  // Only the last case starts with no notice. A broken or missing file leaves the dark theme, and
  // only a file that asks for "light" turns it on.
  const Case cases[] = {
      {"no tools, broken settings", false, kBrokenSettings, true, true, false},
      {"no tools, no settings file", false, std::nullopt, false, true, false},
      {"tools, broken settings", true, kBrokenSettings, true, false, false},
      {"tools, light settings", true, std::string(R"({"theme":"light","last_video_directory":null})"), false, false,
       true},
  };
  // Checked with rfind(prefix, 0) == 0, which is a starts-with test.
  const std::string settings_prefix = "Не удалось прочитать настройки Velko. ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness for each case, so no settings folder, log or probe count carries over from
    // the case before.
    AppHarness h(AppOptions{}.with_tools(c.tools).with_settings(c.settings));
    App& app = *h.app;
    // With neither part expected, there is no notice and the log stays empty.
    if (!c.notice_has_settings_error && !c.notice_has_tools_line) {
      EXPECT_FALSE(app.startup_notice);
      EXPECT_TRUE(app.log.entries.empty());
    } else {
      ASSERT_TRUE(app.startup_notice);
      const std::string& n = *app.startup_notice;
      if (c.notice_has_settings_error) {
        EXPECT_EQ(n.rfind(settings_prefix, 0), 0u) << n;
      }
      // The ASSERT_GT keeps substr in range and leaves at least one character of settings text
      // before the line feed. substr then takes the last kToolsMissing.size() + 1 characters, the
      // "\n" included.
      if (c.notice_has_tools_line && c.notice_has_settings_error) {
        // The settings error first, then a line feed and the tools line.
        ASSERT_GT(n.size(), kToolsMissing.size() + 1);
        EXPECT_EQ(n.substr(n.size() - kToolsMissing.size() - 1), "\n" + kToolsMissing);
      } else if (c.notice_has_tools_line) {
        EXPECT_EQ(n, kToolsMissing);
      }
      // The notice is also the log's first entry, at Warning level with its own label.
      ASSERT_FALSE(app.log.entries.empty());
      EXPECT_EQ(app.log.entries.front().text, n);
      EXPECT_EQ(app.log.entries.front().level, LogLevel::Warning);
      EXPECT_EQ(ui::level_label(app.log.entries.front().level), "Внимание");
    }
    // One encoder probe starts exactly when the tools are found. Both encoder_probe and tools
    // follow that same flag.
    EXPECT_EQ(h.probes_started, c.tools ? 1 : 0);
    EXPECT_EQ(app.encoder_probe.has_value(), c.tools);
    EXPECT_EQ(app.tools.has_value(), c.tools);
    EXPECT_EQ(app.light_theme, c.light);
    // The palette must be the theme's own, so a theme flag with a stale palette would fail here.
    EXPECT_EQ(app.palette, ui::Palette::for_theme(c.light ? settings::Theme::Light : settings::Theme::Dark));
    // The settings file is never rewritten at start.
    if (c.settings)
      EXPECT_EQ(velko::test::read_file(h.settings_dir() / "settings.json"), *c.settings);
    else
      EXPECT_FALSE(fs::exists(h.settings_dir() / "settings.json"));
    // The export window's state starts at its defaults.
    EXPECT_EQ(app.split_interval, "00:10:00.000");
    // The defaults of the export window: split interval, Segments mode, closed window, an
    // uninitialised Join list and default segment settings.
    EXPECT_EQ(app.export_mode, ui::ExportMode::Segments);
    EXPECT_FALSE(app.export_window_open);
    EXPECT_FALSE(app.join_list.initialised);
    EXPECT_EQ(app.segment_settings, exporting::ExportSettings{});
    EXPECT_FALSE(app.youtube_state.check_on_start);  // no client in this build
  }
}

// The start's own request is QuickTrim, and an Open request was handed over before this App
// existed.
TEST(AppStart, RequestOfThisStartComesFirstAndEarlierHandOversWakeOnce) {
  launch::LaunchRequest own{{abs_path("v/own.mp4").native()}, LaunchKind::QuickTrim};
  launch::LaunchRequest early{{abs_path("v/early.mp4").native()}, LaunchKind::Open};
  // A start with nothing waiting, used as the baseline for the count of repaints.
  AppHarness quiet;
  AppHarness h(AppOptions{}.with_initial(own).with_queued({early}));
  // Right after construction only the own request is pending. The earlier hand-over is not taken
  // yet and costs one extra repaint, so that a frame comes to read it.
  ASSERT_EQ(h.app->pending_launches.size(), 1u);
  EXPECT_EQ(h.app->pending_launches.front().kind, LaunchKind::QuickTrim);
  // One repaint more than a start without waiting hand-overs.
  EXPECT_EQ(h.repaints_at_start, quiet.repaints_at_start + 1);
  // The first frame takes the hand-over behind the own request and imports the own file.
  h.frame();
  // The first frame turned the own request into an import batch and dropped it. The Open hand-over
  // now waits behind that import.
  ASSERT_EQ(h.app->pending_launches.size(), 1u);
  EXPECT_EQ(h.app->pending_launches.front().kind, LaunchKind::Open);
  auto batch = h.sent();
  ASSERT_TRUE(batch);
  EXPECT_EQ(*batch, std::vector<fs::path>{abs_path("v/own.mp4")});
}

// Each channel of the clear colour is the palette's first colour divided by 255, with alpha 1. A
// channel of 51, for example, gives 0.2.
TEST(AppStart, ClearColourIsTheFirstPaletteColour) {
  for (const char* theme : {"dark", "light"}) {
    AppHarness h(AppOptions{}.with_settings(std::string("{\"theme\":\"") + theme + "\"}"));
    const ui::Rgba c = h.app->palette[0];
    const ImVec4 v = h.app->clear_color();
    EXPECT_FLOAT_EQ(v.x, c.r / 255.0f) << theme;
    EXPECT_FLOAT_EQ(v.y, c.g / 255.0f) << theme;
    EXPECT_FLOAT_EQ(v.z, c.b / 255.0f) << theme;
    EXPECT_FLOAT_EQ(v.w, 1.0f) << theme;
  }
  // The two themes' first colours differ, so the loop above cannot pass with one colour shared by
  // both.
  AppHarness dark, light(AppOptions{}.with_settings(std::string(R"({"theme":"light"})")));
  EXPECT_NE(dark.app->palette[0], light.app->palette[0]);
}

// ---- imports ----

TEST(AppImport, RememberedFolderIsWrittenOncePerNewFolderAndNeverForARelativePath) {
  // Each step imports one file and looks at whether settings.json appeared. The folder remembered
  // is the requested file's parent, not the probed canonical one.
  AppHarness h;
  const fs::path file = h.settings_dir() / "settings.json";
  struct Step {
    fs::path requested;
    bool written;
  };
  // one is new and written; one again is not; two is new and written; a relative path never is;
  // two again is not, since the relative step left two as the remembered folder.
  const Step steps[] = {
      {abs_path("one/a.mp4"), true},
      {abs_path("one/b.mp4"), false},
      {abs_path("two/c.mp4"), true},
      {platform::path_from_utf8("rel/d.mp4"), false},
      {abs_path("two/e.mp4"), false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(platform::path_to_utf8(s.requested));
    h.app->queue_import({s.requested}, false);
    // The canonical path is deliberately moved under "canon", so the check below shows that the
    // requested parent is what gets stored.
    h.probed(s.requested, abs_path("canon") / s.requested.filename());
    h.batch_done();
    h.frame();
    EXPECT_EQ(fs::exists(file), s.written);
    if (s.written) {
      auto back = settings::load_settings_from(h.settings_dir());
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(back->last_video_directory, s.requested.parent_path());
      // Removing the file makes exists() in the next step report only that step's write.
      fs::remove(file);
    }
  }
  // The remembered folder is still two: the relative path never replaced it.
  EXPECT_EQ(h.app->settings.last_video_directory, abs_path("two"));
  EXPECT_TRUE(h.app->notices.empty());
}

// The list names a twice. queue_import drops the repeat before counting, so 2 are queued, unlike a
// launch request, which counts every name.
TEST(AppImport, FirstImportIsSelectedAndLaterOnesOrTheSameFileAgainChangeNothing) {
  AppHarness h;
  App& app = *h.app;
  app.queue_import({abs_path("v/a.mp4"), abs_path("v/b.mp4"), abs_path("v/a.mp4")}, false);
  auto batch = h.sent();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 2u) << "a path repeated within one batch is sent once";
  EXPECT_EQ(app.import_queued, 2u);
  // A frame after one answer counts it as done before the batch has ended.
  h.probed(abs_path("v/a.mp4"), abs_path("v/a.mp4"));
  h.frame();
  EXPECT_EQ(app.import_done, 1u);
  h.probed(abs_path("v/b.mp4"), abs_path("v/b.mp4"));
  // The end of the batch resets both counters to 0 and empties the set of paths in flight.
  h.batch_done();
  h.frame();
  ASSERT_EQ(app.library.size(), 2u);
  ASSERT_EQ(app.segment_lists.size(), 2u);
  // Each new library item gets an empty segment list at the same index, which keeps the two lists
  // parallel.
  EXPECT_EQ(app.segment_lists[1], ui::SegmentList{});
  // The first import is selected and loaded. b arriving later does not move the selection.
  EXPECT_EQ(app.selected, 0u);
  ASSERT_TRUE(app.player.media);
  EXPECT_EQ(app.player.media->path, abs_path("v/a.mp4"));
  EXPECT_EQ(app.import_queued, 0u);
  EXPECT_EQ(app.import_done, 0u);
  EXPECT_TRUE(app.importing.empty());
  // Another spelling of a: no second item.
  app.queue_import({abs_path("v/./a.mp4")}, false);
  h.probed(abs_path("v/./a.mp4"), abs_path("v/a.mp4"));
  h.batch_done();
  h.frame();
  EXPECT_EQ(app.library.size(), 2u);
  EXPECT_EQ(app.selected, 0u);
  // The canonical path matches the existing item, so no item is added. Each answer still logs the
  // opening, which gives 2 lines for a.
  EXPECT_EQ(h.log_count("Открыто видео «a.mp4»"), 2);
}

// "v//a.mp4" names the file still being imported. It is neither sent nor worth a repaint, and no
// second batch is opened.
TEST(AppImport, AFileBeingImportedIsNotSentAgain) {
  AppHarness h;
  h.app->queue_import({abs_path("v/a.mp4")}, false);
  ASSERT_TRUE(h.sent());
  const int before = h.repaints->load();
  h.app->queue_import({abs_path("v//a.mp4")}, false);
  EXPECT_FALSE(h.sent());
  EXPECT_EQ(h.repaints->load(), before);
  EXPECT_EQ(h.app->import_batches.size(), 1u);
}

// Three imports of one path: two failures, then a success. The list keeps one entry per path,
// holding the newest message, and a success removes it.
TEST(AppImport, AFailureIsListedOnceWithTheNewestMessageAndASuccessClearsIt) {
  AppHarness h;
  App& app = *h.app;
  const fs::path p = abs_path("v/clip.mp4");
  struct Step {
    bool ok;
    const char* message;
    std::size_t failures_after;
  };
  // Failures left after each step: 1, still 1 (replaced, not added), then 0.
  const Step steps[] = {{false, "первая", 1}, {false, "вторая", 1}, {true, "", 0}};
  for (const Step& s : steps) {
    app.queue_import({p}, false);
    if (s.ok)
      h.probed(p, p);
    else
      h.failed(p, s.message);
    h.batch_done();
    h.frame();
    ASSERT_EQ(app.import_failures.size(), s.failures_after);
    if (!s.ok) {
      EXPECT_EQ(app.import_failures.entries()[0].message, s.message);
      EXPECT_EQ(app.import_failures.entries()[0].name, "clip.mp4");
      // Each failure is also logged at Error level as the fixed prefix followed by the worker's
      // message.
      EXPECT_EQ(app.log.entries.back().text, std::string("Импорт «clip.mp4» завершился ошибкой. ") + s.message);
      EXPECT_EQ(app.log.entries.back().level, LogLevel::Error);
    }
  }
  // Failures go to the failure list and the log only, never to notices.
  EXPECT_TRUE(app.notices.empty()) << "an import failure is no notice";
}

// A plain import leaves the Join list empty. A Join-mode import adds every recognised file to it,
// including one already in the library.
TEST(AppImport, AddVideoOfTheJoinModeAddsTheVideoAlsoWhenTheLibraryHasItAlready) {
  AppHarness h;
  App& app = *h.app;
  app.queue_import({abs_path("v/a.mp4"), abs_path("v/b.mp4")}, false);
  h.probed(abs_path("v/a.mp4"), abs_path("v/a.mp4"));
  h.probed(abs_path("v/b.mp4"), abs_path("v/b.mp4"));
  h.batch_done();
  h.frame();
  ASSERT_TRUE(app.join_list.paths.empty());
  // b is in the library already; c is new; both were asked for through the Join mode.
  app.queue_import({abs_path("v/./b.mp4"), abs_path("v/c.mp4")}, true);
  // "v/./b.mp4" resolves to the existing b, so the library gains only c and ends with 3 items.
  h.probed(abs_path("v/./b.mp4"), abs_path("v/b.mp4"));
  h.probed(abs_path("v/c.mp4"), abs_path("v/c.mp4"));
  h.batch_done();
  h.frame();
  // Join entries use canonical paths in request order, and join_pending is cleared once the batch
  // ends.
  EXPECT_EQ(app.join_list.paths, (ui::PathList{abs_path("v/b.mp4"), abs_path("v/c.mp4")}));
  EXPECT_EQ(app.library.size(), 3u);
  EXPECT_TRUE(app.join_pending.empty());
}

// The worker's channels are dropped while an Explorer request is in flight and a second one waits.
// The App must drop its import state and tell the user, rather than wait for ever.
TEST(AppImport, AWorkerThatEndsReleasesTheWaitingLaunchRequest) {
  AppHarness h;
  App& app = *h.app;
  // The first Open hand-over is read in the next frame and its batch sent.
  h.hand_over(LaunchKind::Open, {abs_path("v/a.mp4")});
  h.frame();
  ASSERT_TRUE(app.explorer_action);
  ASSERT_TRUE(h.sent());
  // The QuickTrim request arrives while Open's import runs, so it waits pending.
  h.hand_over(LaunchKind::QuickTrim, {abs_path("v/b.mp4")});
  // The worker ends without answering.
  h.events.reset();
  h.batches.reset();
  // This frame finds both channel ends closed.
  h.frame();
  EXPECT_FALSE(app.explorer_action);
  EXPECT_TRUE(app.import_batches.empty());
  EXPECT_EQ(app.import_queued, 0u);
  EXPECT_TRUE(app.importing.empty());
  // The open failed; the next request was taken and could not be sent.
  EXPECT_EQ(app.notices, (std::vector<std::string>{"Не удалось открыть файл из Проводника.",
                                                   "Не удалось отправить видео из Проводника на импорт."}));
  // The QuickTrim request was taken, failed to send, and was not kept for a retry.
  EXPECT_TRUE(app.pending_launches.empty());
  // Files added later report that they cannot be sent.
  app.queue_import({abs_path("v/c.mp4")}, false);
  // With the worker gone, every later import reports that it cannot be sent, and nothing is marked
  // in flight.
  EXPECT_EQ(app.notices.back(), "Не удалось отправить файлы на импорт.");
  EXPECT_TRUE(app.importing.empty());
}

// ---- launch requests ----

TEST(AppLaunch, ARequestWaitsWhileTheUsersImportRuns) {
  // The user's own import goes first, and an Explorer request must wait until its batch has fully
  // ended.
  AppHarness h;
  App& app = *h.app;
  app.queue_import({abs_path("v/user.mp4")}, false);
  ASSERT_TRUE(h.sent());
  h.hand_over(LaunchKind::Open, {abs_path("v/shell.mp4")});
  h.frame();
  // Raising the window does not wait for the import. Only taking the request in does.
  EXPECT_EQ(h.window.fronts, 1) << "a hand-over brings the window forward at once";
  EXPECT_EQ(app.pending_launches.size(), 1u);
  EXPECT_FALSE(app.explorer_action);
  EXPECT_FALSE(h.sent());
  // One answer is not enough: the request stays pending until batch_done.
  h.probed(abs_path("v/user.mp4"), abs_path("v/user.mp4"));
  h.frame();
  EXPECT_FALSE(h.sent()) << "the batch has not ended yet";
  h.batch_done();
  h.frame();
  auto batch = h.sent();
  ASSERT_TRUE(batch);
  EXPECT_EQ(*batch, std::vector<fs::path>{abs_path("v/shell.mp4")});
  EXPECT_TRUE(app.explorer_action);
  EXPECT_TRUE(app.pending_launches.empty());
}

TEST(AppLaunch, OneFileNamedTwiceIsOneEntryAndOneImport) {
  AppHarness h;
  // Three spellings of one file; the App sends one path and shows one entry.
  h.hand_over(LaunchKind::Open, {abs_path("v/a.mp4"), abs_path("v/./a.mp4"), abs_path("v//a.mp4")});
  h.frame();
  auto batch = h.sent();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 1u);
  ASSERT_TRUE(h.app->explorer_action);
  EXPECT_EQ(h.app->explorer_action->entries.size(), 1u);
  // The import line counts what the start was given: the repeats are done once read.
  EXPECT_EQ(h.app->import_queued, 3u);
  EXPECT_EQ(h.app->import_done, 2u);
}

// Repeats go by the product's path equality (components, not spelling); the
// first spelling of each path stays, in request order. A request longer than
// what one frame reads is read over several frames, with the same result.
TEST(AppLaunch, RepeatedPathsAreDroppedInRequestOrder) {
  // One request and the batch that must come out of it once repeats are dropped.
  struct Case {
    const char* name;
    std::vector<std::string> request;
    std::vector<std::string> batch;
  };
#ifdef _WIN32
  // On Windows, both slash kinds separate and the drive letter's case is ignored, but a file
  // name's case still counts.
  const std::string r = "C:\\v\\";
  const std::vector<Case> cases = {
      {"separators and dots", {r + "a.mp4", "C:/v/./a.mp4", r + "b.mp4", "C:\\v\\\\a.mp4"}, {r + "a.mp4", r + "b.mp4"}},
      {"drive letter case", {r + "b.mp4", "c:\\v\\b.mp4", r + "a.mp4"}, {r + "b.mp4", r + "a.mp4"}},
      {"a name's case counts", {r + "a.mp4", r + "A.mp4"}, {r + "a.mp4", r + "A.mp4"}},
      {"first spelling stays", {"C:/v/a.mp4", r + "a.mp4"}, {"C:/v/a.mp4"}},
  };
#else
  // On other systems a backslash is an ordinary character in a name.
  const std::string r = "/v/";
  const std::vector<Case> cases = {
      {"separators and dots", {r + "a.mp4", "/v/./a.mp4", r + "b.mp4", "/v//a.mp4"}, {r + "a.mp4", r + "b.mp4"}},
      {"a backslash is part of a name", {r + "a.mp4", "/v\\a.mp4"}, {r + "a.mp4", "/v\\a.mp4"}},
      {"a name's case counts", {r + "a.mp4", r + "A.mp4"}, {r + "a.mp4", r + "A.mp4"}},
      {"first spelling stays", {"/v/./a.mp4", r + "a.mp4"}, {"/v/./a.mp4"}},
  };
#endif
  // Request and expectation go through the same UTF-8 conversion, so only the dropping of repeats
  // can differ.
  auto paths = [](const std::vector<std::string>& texts) {
    std::vector<fs::path> out;
    for (const auto& t : texts) out.push_back(platform::path_from_utf8(t));
    return out;
  };
  // Each case gets a fresh harness, so nothing from the previous one is remembered as seen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    h.hand_over(LaunchKind::Join, paths(c.request));
    h.frame();
    auto batch = h.sent();
    ASSERT_TRUE(batch);
    EXPECT_EQ(*batch, paths(c.batch));
    ASSERT_TRUE(h.app->explorer_action);
    EXPECT_EQ(h.app->explorer_action->entries.size(), c.batch.size());
  }

  // Longer than a frame reads: every path three times, interleaved.
  const std::size_t n = kLaunchPathsPerFrame + kLaunchPathsPerFrame / 2;
  // n is one and a half frames' worth of paths, so even the first round needs two frames.
  std::vector<fs::path> request, expected;
  for (std::size_t i = 0; i < n; ++i) expected.push_back(platform::path_from_utf8(r + std::to_string(i) + ".mp4"));
  // Rounds 0 and 2 are in order and round 1 is reversed. The first sight of each path is in round
  // 0, so the batch must keep the plain order.
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < n; ++i) request.push_back(round == 1 ? expected[n - 1 - i] : expected[i]);
  AppHarness h;
  h.hand_over(LaunchKind::Join, request);
  std::optional<media::ImportBatch> batch;
  int frames = 0;
  // At most 100 frames, so a request that never finishes fails instead of hanging.
  for (; !batch && frames < 100; ++frames) {
    h.frame();
    batch = h.sent();
  }
  ASSERT_TRUE(batch);
  EXPECT_GT(frames, 1) << "read over several frames";
  EXPECT_EQ(*batch, expected);
  // All 3n names are counted as queued, and the 2n repeats count as done once read.
  EXPECT_EQ(h.app->import_queued, 3 * n);
  EXPECT_EQ(h.app->import_done, 2 * n);
}

// A request of hundreds of thousands of paths is taken in over many frames,
// and no frame makes room for the whole request at once: zeroing and faulting
// in tables for all its paths held the first frame for a fraction of a second.
TEST(AppLaunch, NoFrameOfALongRequestTakesRoomForAllOfIt) {
  // 300,000 short paths. The bound below is n bytes, so a block holding even one byte per path
  // would fail.
  constexpr std::size_t n = 300'000;
  std::vector<fs::path> request;
  request.reserve(n);
  for (std::size_t i = 0; i < n; ++i) request.push_back(platform::path_from_utf8("/v/" + std::to_string(i)));
  AppHarness h;
  h.hand_over(LaunchKind::Join, request);
  std::optional<media::ImportBatch> batch;
  std::size_t largest = 0;
  int frames = 0;
  for (; !batch && frames < 1000; ++frames) {
    {
      // The counter's scope covers a single frame, and the largest block from each frame is kept.
      velko::test::CountAllocations count;
      h.frame();
      largest = std::max(largest, count.so_far().largest);
    }
    batch = h.sent();
  }
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), n);
  EXPECT_EQ((*batch)[n - 1], request.back());
  // The last path is sent last, so reading over many frames keeps the order.
  EXPECT_LT(largest, n) << "bytes in one block";
}

// An empty Open is silent, while an empty QuickTrim or Join gets a notice. Each raises the window
// once, sends nothing and leaves nothing pending.
TEST(AppLaunch, RequestsWithoutFiles) {
  struct Case {
    LaunchKind kind;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {LaunchKind::Open, {}},
      {LaunchKind::QuickTrim, {"Проводник передал пустой запрос без видео."}},
      {LaunchKind::Join, {"Проводник передал пустой запрос без видео."}},
  };
  for (const Case& c : cases) {
    AppHarness h;
    h.hand_over(c.kind, {});
    h.frame();
    EXPECT_EQ(h.window.fronts, 1);
    EXPECT_EQ(h.app->notices, c.notices);
    EXPECT_FALSE(h.sent());
    EXPECT_TRUE(h.app->pending_launches.empty());
  }
}

// Imports a request's files: each tail either probed (to canon/<name>) or failed.
struct Answer {
  // The name as requested, relative to abs_path.
  std::string requested;
  // The name the probe resolved it to. Two requests with one canonical name are the same file.
  std::optional<std::string> canonical;  // none: the import fails
};

// Answers in the order given, ends the batch, and runs one frame so that the App handles all of it
// at once.
void answer_all(AppHarness& h, const std::vector<Answer>& answers) {
  for (const Answer& a : answers) {
    if (a.canonical)
      h.probed(abs_path(a.requested), abs_path(*a.canonical));
    else
      h.failed(abs_path(a.requested), "Не удалось открыть файл. нет такого файла");
  }
  h.batch_done();
  h.frame();
}

TEST(AppLaunch, JoinFromExplorer) {
  // The count at the end is the number of files not recognised, 1 here.
  const std::string unrecognised = "Склейка из Проводника не открыта: не распознано видео — 1.";
  // Two names that resolve to one file leave a single video, fewer than the two a Join needs.
  const std::string too_few = "Склейка из Проводника не открыта: нужно минимум два распознанных видео.";
  struct Case {
    const char* name;
    std::vector<std::string> request;
    std::vector<Answer> answers;
    std::optional<std::string> refusal;
    std::vector<std::string> joined;  // canonical tails, in order
  };
  // In the last case the request has three names but only two answers, because the repeated a is
  // dropped before sending.
  const Case cases[] = {
      {"one of three unrecognised",
       {"v/b.mp4", "v/x.txt", "v/a.mp4"},
       {{"v/b.mp4", "v/b.mp4"}, {"v/x.txt", std::nullopt}, {"v/a.mp4", "v/a.mp4"}},
       unrecognised,
       {}},
      {"two recognised, in request order",
       {"v/b.mp4", "v/a.mp4"},
       {{"v/b.mp4", "v/b.mp4"}, {"v/a.mp4", "v/a.mp4"}},
       std::nullopt,
       {"v/b.mp4", "v/a.mp4"}},
      {"two names of one file",
       {"v/a.mp4", "links/a.mp4"},
       {{"v/a.mp4", "v/a.mp4"}, {"links/a.mp4", "v/a.mp4"}},
       too_few,
       {}},
      {"a file named twice is joined once",
       {"v/a.mp4", "v/b.mp4", "v/./a.mp4"},
       {{"v/a.mp4", "v/a.mp4"}, {"v/b.mp4", "v/b.mp4"}},
       std::nullopt,
       {"v/a.mp4", "v/b.mp4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    App& app = *h.app;
    std::vector<fs::path> request;
    for (const auto& r : c.request) request.push_back(abs_path(r));
    // A list from before: a Join handed over replaces it, a refused one leaves it.
    const std::vector<fs::path> old_list = {abs_path("old.mp4")};
    app.join_list.paths = ui::PathList(old_list.begin(), old_list.end());
    h.hand_over(LaunchKind::Join, request);
    h.frame();
    ASSERT_TRUE(h.sent());
    answer_all(h, c.answers);
    EXPECT_FALSE(app.explorer_action);
    // The cached Join view must list the same videos as join_videos computed directly.
    app.join_view.update(app.join_list, app.library);
    EXPECT_EQ(app.join_view.videos(app.library), ui::join_videos(app.join_list, app.library));
    // A refusal keeps the old Join list, logs two Error lines with the refusal's text, shows it
    // once as a notice, and leaves the export window closed in Segments mode.
    if (c.refusal) {
      EXPECT_EQ(app.join_list.paths, ui::PathList(old_list.begin(), old_list.end()));
      EXPECT_EQ(h.log_count(*c.refusal), 2);
      int error_lines = 0;
      for (const auto& e : app.log.entries) error_lines += e.text == *c.refusal && e.level == LogLevel::Error;
      EXPECT_EQ(error_lines, 2);
      EXPECT_EQ(app.notices, std::vector<std::string>{*c.refusal});
      EXPECT_FALSE(app.export_window_open);
      EXPECT_EQ(app.export_mode, ui::ExportMode::Segments);
    } else {
      // Success replaces the list with canonical paths in request order, then opens the export
      // window in Join mode.
      ui::PathList joined;
      for (const auto& j : c.joined) joined.push_back(abs_path(j));
      EXPECT_EQ(app.join_list.paths, joined);
      EXPECT_TRUE(app.join_list.initialised);
      EXPECT_EQ(app.export_mode, ui::ExportMode::Join);
      EXPECT_TRUE(app.export_window_open);
      EXPECT_EQ(h.log_count("Склейка из Проводника: 2 видео"), 1);
      EXPECT_TRUE(app.notices.empty());
      // The first video of the library was selected on its import.
      EXPECT_EQ(app.selected, 0u);
    }
  }
}

// Tens of thousands of imports: the videos already in the library stay where
// they are while it grows (a store that doubles moved them all inside one
// frame, 65,536 videos at once).
TEST(AppLaunch, VideosInTheLibraryStayPutWhileItGrows) {
  // 70,000 is more than 65,536, so a store that doubled its capacity would have moved its items at
  // least once during this test.
  constexpr std::size_t n = 70'000;
  AppHarness h;
  App& app = *h.app;
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < n; ++i) paths.push_back(abs_path("v/" + std::to_string(i) + ".mp4"));
  app.queue_import(paths, false);
  ASSERT_TRUE(h.sent());
  for (const auto& p : paths) h.probed(p, p);
  h.batch_done();
  h.frame();
  ASSERT_FALSE(app.library.empty());
  ASSERT_EQ(app.segment_lists.size(), app.library.size());
  // Addresses are taken after the first frame and compared once every batch has been taken.
  const media::MediaInfo* first = &app.library.front();
  const ui::SegmentList* first_segments = &app.segment_lists.front();
  // At most 1000 frames, taking answers until no batch is left.
  for (int f = 0; f < 1000 && !app.import_batches.empty(); ++f) h.frame();
  ASSERT_EQ(app.library.size(), n);
  EXPECT_EQ(&app.library.front(), first);
  EXPECT_EQ(&app.segment_lists.front(), first_segments);
  EXPECT_EQ(app.library.back().path, paths.back());
}

// A Join of thousands of files: each answer finds its failure, its library item
// and its Join entry by the path's key, so the window's thread makes a bounded
// number of path comparisons per answer however long the request is (a scan
// of every earlier failure or item per answer made it quadratic).
TEST(AppLaunch, EachAnswerOfALongJoinCostsTheSameWhateverItsLength) {
  // With 4000 answers the bound is 16 × 4000 = 64,000 path operations, linear in n. A scan of
  // earlier entries per answer would go far past it.
  constexpr std::size_t n = 4000;
  AppHarness h;
  App& app = *h.app;
  std::vector<fs::path> request;
  for (std::size_t i = 0; i < n; ++i) request.push_back(abs_path("v/" + std::to_string(i) + ".mp4"));
  h.hand_over(LaunchKind::Join, request);
  // The request itself is read over up to ten frames before anything is sent.
  for (int f = 0; f < 10 && !app.explorer_action; ++f) h.frame();
  ASSERT_TRUE(h.sent());

  // Every other file fails; the rest import, each under its own name.
  for (std::size_t i = 0; i < n; ++i) {
    // Even indices fail and odd ones import, giving 2000 failures and 2000 items.
    if (i % 2 == 0)
      h.failed(request[i], "Не удалось открыть файл.");
    else
      h.probed(request[i], request[i]);
  }
  h.batch_done();
  // Counted only while the answers are taken, not while the request was read.
  const std::uint64_t before = platform::path_operations_on_this_thread();
  for (int f = 0; f < 100 && !app.import_batches.empty(); ++f) h.frame();
  const std::uint64_t answers = platform::path_operations_on_this_thread() - before;
  EXPECT_LE(answers, 16 * n) << "path comparisons for " << n << " answers";
  EXPECT_FALSE(app.explorer_action);
  ASSERT_EQ(app.import_failures.size(), n / 2);
  EXPECT_EQ(app.library.size(), n / 2);
  const std::vector<ui::ImportFailure> listed = app.import_failures.entries();
  // Failures are listed in answer order: 0.mp4 first, 3998.mp4 last.
  EXPECT_EQ(listed.front().name, "0.mp4");
  EXPECT_EQ(listed.back().name, std::to_string(n - 2) + ".mp4");
  EXPECT_EQ(app.notices, std::vector<std::string>{"Склейка из Проводника не открыта: не распознано видео — " +
                                                  std::to_string(n / 2) + "."});

  // The user adds them again: a second failure of each replaces its line in place,
  // then they import and leave the list, which keeps its order meanwhile.
  std::vector<fs::path> failed;
  // The 2000 failed paths are added again as a plain import.
  for (std::size_t i = 0; i < n; i += 2) failed.push_back(request[i]);
  app.queue_import(failed, false);
  ASSERT_TRUE(h.sent());
  // Even k fails again with a new message, replacing its entry; odd k imports. That leaves 1000
  // failures and 3000 items.
  for (std::size_t k = 0; k < failed.size(); ++k) {
    if (k % 2 == 0)
      h.failed(failed[k], "Выберите непустой видеофайл.");
    else
      h.probed(failed[k], failed[k]);
  }
  h.batch_done();
  const std::uint64_t again = platform::path_operations_on_this_thread();
  for (int f = 0; f < 100 && !app.import_batches.empty(); ++f) h.frame();
  EXPECT_LE(platform::path_operations_on_this_thread() - again, 16 * failed.size());
  ASSERT_EQ(app.import_failures.size(), failed.size() / 2);
  EXPECT_EQ(app.library.size(), n / 2 + failed.size() / 2);
  const std::vector<ui::ImportFailure> left = app.import_failures.entries();
  // The remaining failures are failed[0], failed[2], … in their old order, each holding the newer
  // message.
  for (std::size_t k = 0; k < left.size(); ++k) {
    EXPECT_EQ(left[k].path, failed[2 * k]);
    EXPECT_EQ(left[k].message, "Выберите непустой видеофайл.");
  }
  // The same file under another spelling is the same item.
  app.select_item_by_path(abs_path("v/./1.mp4"));
  // 1.mp4 was the first to import, at index 0, and 3.mp4 the second, at index 1.
  EXPECT_EQ(app.selected, 0u);
  app.select_item_by_path(abs_path("v/3.mp4"));
  EXPECT_EQ(app.selected, 1u);
}

// Answers that piled up while the window was busy (a picker, a slow frame) are
// taken a bounded number per frame, each frame asking for the next at once, so
// no frame holds the window for all of them; a finished request of many
// entries is read and freed over frames too. Nothing is lost or reordered.
TEST(AppImport, PiledUpAnswersAreTakenABoundedNumberPerFrame) {
  // Enough answers for two full frames plus 10, so the taking must take three frames.
  const std::size_t n = 2 * kImportEventsPerFrame + 10;
  AppHarness h;
  App& app = *h.app;
  std::vector<fs::path> request;
  for (std::size_t i = 0; i < n; ++i) request.push_back(abs_path("w/" + std::to_string(i) + ".mp4"));
  h.hand_over(LaunchKind::Join, request);
  for (int f = 0; f < 10 && !app.explorer_action; ++f) h.frame();
  ASSERT_TRUE(h.sent());
  for (const auto& p : request) h.failed(p, "Не удалось открыть файл.");
  h.batch_done();
  // A user's file sent after the request: its answer comes after the request's end.
  app.queue_import({abs_path("w/later.mp4")}, false);
  ASSERT_TRUE(h.sent());
  h.probed(abs_path("w/later.mp4"), abs_path("w/later.mp4"));
  h.batch_done();

  // Listed failures after each frame, which show how many answers that frame took.
  std::vector<std::size_t> listed;  // failures listed after each frame
  // Runs until no batch or Explorer request is left, with a cap of 20 frames.
  for (int f = 0; f < 20 && !(app.import_batches.empty() && !app.explorer_action); ++f) {
    const int repaints = h.repaints->load();
    h.frame();
    listed.push_back(app.import_failures.size());
    // While answers remain, the frame must ask for another frame, or the rest would wait for user
    // input.
    if (!app.import_batches.empty()) {
      EXPECT_GT(h.repaints->load(), repaints) << "the next frame is asked for";
    }
  }
  ASSERT_GE(listed.size(), 3u);
  // The first frame takes exactly one frame's quota, and the second doubles it.
  EXPECT_EQ(listed[0], kImportEventsPerFrame);
  EXPECT_EQ(listed[1], 2 * kImportEventsPerFrame);
  EXPECT_EQ(listed.back(), n);
  EXPECT_FALSE(app.explorer_action);
  EXPECT_TRUE(app.import_batches.empty());
  EXPECT_EQ(app.notices, std::vector<std::string>{"Склейка из Проводника не открыта: не распознано видео — " +
                                                  std::to_string(n) + "."});
  // The refusal comes before the later file is opened, as they were answered.
  const std::vector<std::string> texts = h.log_texts();
  // The refusal, from the first request, is logged before the later file's opening, so answers are
  // handled in arrival order.
  const auto refusal = std::find(texts.begin(), texts.end(), app.notices.front());
  const auto opened = std::find(texts.begin(), texts.end(), "Открыто видео «later.mp4»");
  ASSERT_NE(refusal, texts.end());
  ASSERT_NE(opened, texts.end());
  EXPECT_LT(refusal, opened);
  // Every request file failed, so only later.mp4 is in the library.
  EXPECT_EQ(app.library.size(), 1u);
}

// A QuickTrim resets state a user left behind: codec, mode, an open window and an old message.
TEST(AppLaunch, QuickTrimSelectsTheVideoInSegmentsModeWithStreamCopy) {
  AppHarness h;
  App& app = *h.app;
  app.queue_import({abs_path("v/first.mp4")}, false);
  answer_all(h, {{"v/first.mp4", "v/first.mp4"}});
  ASSERT_EQ(app.selected, 0u);
  app.segment_settings.codec = exporting::CodecChoice::H264;
  app.export_mode = ui::ExportMode::Split;
  app.export_window_open = true;
  app.export_message = "старое";

  // The trimmed file becomes the second item, and QuickTrim selects it even though it is not the
  // first.
  h.hand_over(LaunchKind::QuickTrim, {abs_path("v/trim.mp4")});
  h.frame();
  ASSERT_TRUE(h.sent());
  answer_all(h, {{"v/trim.mp4", "v/trim.mp4"}});
  EXPECT_EQ(app.selected, 1u);
  ASSERT_TRUE(app.player.media);
  EXPECT_EQ(app.player.media->path, abs_path("v/trim.mp4"));
  // Stream copy, Segments mode, a closed window, no message, and a hint line in the log.
  EXPECT_EQ(app.segment_settings.codec, exporting::CodecChoice::Copy);
  EXPECT_EQ(app.export_mode, ui::ExportMode::Segments);
  EXPECT_FALSE(app.export_window_open);
  EXPECT_FALSE(app.export_message);
  EXPECT_EQ(app.log.entries.back().text,
            "Быстрая обрезка: задайте начало и конец, затем нажмите «Экспортировать».");
}

TEST(AppLaunch, OpenOrQuickTrimWhoseFileFailsGivesItsNotice) {
  // The notice for a failed file depends on the request's kind.
  const std::pair<LaunchKind, std::string> cases[] = {
      {LaunchKind::Open, "Не удалось открыть файл из Проводника."},
      {LaunchKind::QuickTrim, "Не удалось открыть файл для быстрой обрезки."},
  };
  // A fresh harness for each kind. A failed file leaves nothing selected.
  for (const auto& [kind, notice] : cases) {
    AppHarness h;
    h.hand_over(kind, {abs_path("v/bad.mp4")});
    h.frame();
    answer_all(h, {{"v/bad.mp4", std::nullopt}});
    EXPECT_EQ(h.app->notices, std::vector<std::string>{notice});
    EXPECT_FALSE(h.app->selected);
  }
}

// ---- encoder probe ----

TEST(AppProbe, Av1MessageFollowsTheEncodersAndTheProcessor) {
  struct Case {
    bool svt, aom, avx2;
    bool logged;
  };
  // The five cases match logged = aom || (svt && avx2). For example, svt without avx2 and without
  // aom is not logged, while svt with avx2 is.
  const Case cases[] = {
      {true, false, false, false}, {true, false, true, true}, {false, true, false, true},
      {false, false, true, false}, {true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.svt << c.aom << c.avx2);
    AppHarness h(AppOptions{}.with_avx2(c.avx2));
    // The first frame finds no answer and keeps the probe to look at again.
    h.frame();
    EXPECT_TRUE(h.app->encoder_probe) << "no answer yet: looked at again next frame";
    ASSERT_TRUE(h.probe_tx);
    // The fake probe answers through its channel, and the next frame takes it.
    ASSERT_TRUE(h.probe_tx->send(media::EncoderSet{c.svt, c.aom}));
    h.frame();
    EXPECT_FALSE(h.app->encoder_probe);
    EXPECT_EQ(h.app->encoders, (media::EncoderSet{c.svt, c.aom}));
    EXPECT_EQ(h.log_count("Доступен экспорт в AV1"), c.logged ? 1 : 0);
    // A further frame must not log the line again.
    h.frame();
    EXPECT_EQ(h.log_count("Доступен экспорт в AV1"), c.logged ? 1 : 0);
  }
}

TEST(AppProbe, AProbeThatEndsWithoutAnAnswerLeavesNoEncoders) {
  AppHarness h;
  // Dropping the sender closes the channel. The probe ends with default encoders and nothing
  // logged.
  h.probe_tx.reset();
  h.frame();
  EXPECT_FALSE(h.app->encoder_probe);
  EXPECT_EQ(h.app->encoders, media::EncoderSet{});
  EXPECT_TRUE(h.app->log.entries.empty());
}

// ---- pure helpers ----

TEST(AppText, PathToText) {
  struct Case {
    fs::path path;
    std::string text;
  };
  // A path's text is its last named part; a trailing separator gives the folder's name. An empty
  // path, a root, a share root or "a/.." has no name and gives the fallback. An unpaired surrogate
  // or an invalid byte comes out as the replacement bytes shown.
  const Case cases[] = {
      {abs_path("Видео/клип.mp4"), "клип.mp4"},
      {abs_path("Видео/папка/"), "папка"},
      {abs_path(""), "Файл"},
      {fs::path(), "Файл"},
      {platform::path_from_utf8("a/.."), "Файл"},
#ifdef _WIN32
      {fs::path(L"C:\\"), "Файл"},
      {fs::path(L"\\\\?\\C:\\"), "Файл"},
      {fs::path(L"\\\\?\\C:\\v\\a.mp4"), "a.mp4"},
      {fs::path(L"\\\\?\\UNC\\srv\\share"), "Файл"},
      {fs::path(L"\\\\?\\UNC\\srv\\share\\b.mp4"), "b.mp4"},
      {fs::path(L"\\\\srv\\share\\"), "Файл"},
      {fs::path(L"\\\\srv\\share\\c.mp4"), "c.mp4"},
      {fs::path(std::wstring(L"C:\\a\xD800.mp4")), "a\xEF\xBF\xBD.mp4"},
#else
      {fs::path("/a/\xFF.mp4"), "\xEF\xBF\xBD.mp4"},
#endif
  };
  // The path is printed as UTF-8, so a failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(path_to_text(c.path), c.text) << platform::path_to_utf8(c.path);
}

}  // namespace
}  // namespace velko::app::test
