// Through the real window: a close while another start's result is on its
// way waits for a frame in which the user can see that result, and a close
// refused says so where it can be seen.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "hand_over_support.hpp"
#include "hand_over_window.hpp"
#include "support/status_fit.hpp"
#include "launch/ipc.hpp"
#include "support/gallery.hpp"
#include "support/support.hpp"
#include "support/ui_driver.hpp"

namespace velko::app::test {
namespace {

using namespace std::chrono_literals;

using velko::test::UiDriver;

// A handed-over file that is no video, while the user's own export window
// covers the problem list or while forty earlier failures fill it: a close in
// every frame is refused until the failure's line has been in sight whole for
// a second, and the next close closes. The newest line comes into view by itself; the
// export window stays until the user closes it.
TEST(AppWindowHandOverHold, AHandedOverFailureHoldsUntilItsLineCanBeSeen) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  enum class Around { Nothing, ExportWindow, FortyFailures };
  struct Case {
    const char* name;
    Around around;
    int width, height;
  };
  const Case cases[] = {
      {"nothing around it, 800 × 600", Around::Nothing, 800, 600},
      {"the export window open, 800 × 600", Around::ExportWindow, 800, 600},
      {"the export window open, the smallest window", Around::ExportWindow, 560, 500},
      {"the export window open, 1040 × 700", Around::ExportWindow, 1040, 700},
      {"forty earlier failures, 800 × 600", Around::FortyFailures, 800, 600},
      {"forty earlier failures, the smallest window", Around::FortyFailures, 560, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandOverWindow w(c.width, c.height);
    UiDriver& ui = *w.ui;
    ASSERT_TRUE(ui.ok()) << ui.error();
    ui.settle();
    if (c.around == Around::ExportWindow) {
      ASSERT_TRUE(w.select_users_video());
      ASSERT_TRUE(ui.click("Экспортировать")) << ui.describe();
      ASSERT_TRUE(ui.drawn("velko-export-settings")) << ui.describe();
    }
    if (c.around == Around::FortyFailures) {
      std::vector<std::filesystem::path> files;
      for (int i = 0; i < 40; ++i) files.push_back(w.media.path() / ("broken-" + std::to_string(i) + ".mp4"));
      ui.drop_files(files);
      ASSERT_TRUE(ui.frames_until([&] {
        w.answer_all(true);
        return w.app->import_failures.size() == 40 && w.app->import_batches.empty();
      }));
    }
    ASSERT_TRUE(launch::push_launch_request(
        *w.shared, launch::LaunchRequest{{(w.media.path() / "bad.mp4").native()}, launch::LaunchKind::Open}));
    std::optional<media::ImportBatch> batch;
    ASSERT_TRUE(ui.frames_until([&] { return (batch = w.batches->try_recv()).has_value(); }));
    w.answer(*batch, true);

    // The loop's time from which the line was in sight whole, frame after frame.
    const auto clock = velko::test::loop_clock();
    bool in_sight = false;
    media::TimePoint since{};
    const auto look = [&](media::TimePoint from) {
      const bool now = problem_line_seen(ui, kFailedOpen);
      if (now && !in_sight) since = from;
      in_sight = now;
    };
    bool escaped = false;
    int frames = 0;
    for (; frames < 400; ++frames) {
      push_quit();
      const media::TimePoint before = clock->now();
      if (!ui.frame()) break;
      ASSERT_FALSE(in_sight && before - since > app::kHoldSeenFor + 200ms)
          << "a close after the failure had been in sight for a second was refused";
      look(clock->now());
      // The user, having tried to close for a while, closes the export window.
      if (c.around == Around::ExportWindow && !escaped && frames == 60) {
        EXPECT_TRUE(ui.drawn("velko-export-settings")) << "the user's export window went by itself";
        EXPECT_FALSE(in_sight) << "the line counted as seen under the export window";
        const media::TimePoint at = clock->now();
        // A click beside it, on the backdrop (Escape would leave the keyboard
        // on the title bar's button, whose hint covers the status area of
        // the smallest window).
        ui.click_at(ImVec2(10, static_cast<float>(c.height) * 0.6f));
        escaped = true;
        look(at);
      }
    }
    EXPECT_TRUE(ui.closed()) << "the window never closed\n" << ui.describe();
    EXPECT_TRUE(in_sight && clock->now() - since >= app::kHoldSeenFor - UiDriver::kFrameTime)
        << "closed after " << frames << " frames before the failure's line had been seen for a second";
    if (c.around == Around::ExportWindow) {
      EXPECT_TRUE(escaped) << "closed while the export window covered the failure";
    }
  }
}

// In the real window, a close is refused no longer than ten seconds of the
// loop's clock after the latest request was accepted: while the handed-over
// import runs on, in a window on the screen or one that paints nothing
// (on another desktop, where a refused close does not bring it back), and
// with its video opened in a window that paints nothing. Until then every
// close is refused.
TEST(AppWindowHandOverHold, ACloseGoesThroughTenSecondsAfterTheLatestAcceptance) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  enum class State { ImportRunsOn, ImportRunsOnHidden, OpenedHidden };
  struct Case {
    const char* name;
    State state;
    int width, height;
  };
  const Case cases[] = {
      {"an import that runs on", State::ImportRunsOn, 560, 500},
      {"an import that runs on", State::ImportRunsOn, 1040, 700},
      {"an import that runs on in a hidden window", State::ImportRunsOnHidden, 560, 500},
      {"an import that runs on in a hidden window", State::ImportRunsOnHidden, 800, 600},
      {"a video opened in a hidden window", State::OpenedHidden, 800, 600},
      {"a video opened in a hidden window", State::OpenedHidden, 1040, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.width) + " × " + std::to_string(c.height));
    HandOverWindow w(c.width, c.height);
    UiDriver& ui = *w.ui;
    ASSERT_TRUE(ui.ok()) << ui.error();
    ui.settle();
    const bool hidden = c.state != State::ImportRunsOn;
    if (hidden) {
      ui.keep_off_screen();
      ui.frame();
    }
    const auto clock = velko::test::loop_clock();
    const media::TimePoint accepted = clock->now();
    ASSERT_TRUE(launch::push_launch_request(
        *w.shared, launch::LaunchRequest{{(w.media.path() / "clip.mp4").native()}, launch::LaunchKind::Open}));
    std::optional<media::ImportBatch> batch;
    int frames = 0;
    // A close in every frame, as the system's or the user's.
    for (; frames < 2000; ++frames) {
      push_quit();
      if (!ui.frame()) break;
      if (!batch && (batch = w.batches->try_recv()) && c.state == State::OpenedHidden) w.answer(*batch);
    }
    ASSERT_TRUE(ui.closed()) << "refused for " << frames << " frames";
    const auto held = clock->now() - accepted;
    EXPECT_GE(held, 10s) << "closed before the hand-over's time was up";
    EXPECT_LE(held, 10s + 3 * UiDriver::kFrameTime) << "refused past ten seconds";
    if (c.state == State::OpenedHidden) {
      EXPECT_TRUE(w.app->selected) << "the video was not opened";
    }
  }
}

// While the line of a refused close takes the bottom of the window, the
// editing dock holds still and every control of it stays within reach: in a
// window too short for all of it, the wheel brings its last row, the strip of
// segments, whole into view, and "Добавить отрезок" adds a segment.
TEST(AppWindowHandOverHold, WhileTheLineShowsEveryControlOfTheDockIsWithinReach) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  for (const auto& [width, height] : {std::pair(560, 500), std::pair(800, 600), std::pair(1040, 700)}) {
    SCOPED_TRACE(std::to_string(width) + " × " + std::to_string(height));
    HandOverWindow w(width, height);
    UiDriver& ui = *w.ui;
    ASSERT_TRUE(ui.ok()) << ui.error();
    ui.settle();
    ASSERT_TRUE(w.select_users_video());
    for (int i = 0; i < 3; ++i) ui::push_notice(w.app->notices, w.app->log, "Проблема " + std::to_string(i));
    for (auto& job : velko::test::jobs_one_running(3, w.media.path())) w.app->export_queue.jobs.push_back(std::move(job));
    ASSERT_TRUE(launch::push_launch_request(
        *w.shared, launch::LaunchRequest{{(w.media.path() / "held.mp4").native()}, launch::LaunchKind::Open}));
    ASSERT_TRUE(ui.frames_until([&] { return w.app->explorer_action.has_value(); }));
    push_quit();
    ASSERT_TRUE(ui.frame()) << "closed with a hand-over on its way";
    ui.settle();
    ASSERT_TRUE(ui.find(std::string(kStayedOpenLine))) << ui.describe();
    EXPECT_FALSE(ui.unsettled()) << "the dock's layout is thrown away frame after frame";
    const auto dock = ui.drawn_rect("velko-editing-dock");
    ASSERT_TRUE(dock) << ui.describe();
    ui.wheel(ImVec2((dock->Min.x + dock->Max.x) * 0.5f, (dock->Min.y + dock->Max.y) * 0.5f), -5);
    const auto view = ui.drawn_rect("velko-editing-dock");
    const auto chip = ui.find_containing("Отрезок 1 из 1.");
    ASSERT_TRUE(view && chip) << ui.describe();
    EXPECT_TRUE(view->Contains(ImRect(chip->min, chip->max)))
        << "the strip of segments is out of reach: " << chip->min.y << "–" << chip->max.y << " in " << view->Min.y
        << "–" << view->Max.y;
    ASSERT_TRUE(ui.click("Добавить отрезок")) << ui.describe();
    ASSERT_TRUE(w.app->selected);
    EXPECT_EQ(w.app->segment_lists[*w.app->selected].segments.size(), 2u);
    EXPECT_TRUE(ui.find(std::string(kStayedOpenLine))) << "the line went while the close still waits";
  }
}

// The pixels of the line saying why a close was refused, inside its card's
// rounded edge: only its fill, its text and their blends, so nothing of ours
// is over it; and enough text to read.
::testing::AssertionResult stay_line_drawn_whole(const velko::test::WindowPixels& px, const ui::AccessNode& node,
                                                 const ui::Palette& p) {
  const ui::Rgba fill = p[2], text = p[6];
  const auto between = [](int v, int a, int b) { return v >= std::min(a, b) - 3 && v <= std::max(a, b) + 3; };
  int text_pixels = 0;
  for (int y = static_cast<int>(node.min.y) + 4; y < static_cast<int>(node.max.y) - 4; ++y)
    for (int x = static_cast<int>(node.min.x) + 8; x < static_cast<int>(node.max.x) - 8; ++x) {
      const ui::Rgba c = px.at(x, y);
      if (!between(c.r, fill.r, text.r) || !between(c.g, fill.g, text.g) || !between(c.b, fill.b, text.b))
        return ::testing::AssertionFailure() << "a pixel of another colour at " << x << ", " << y << ": "
                                             << int(c.r) << " " << int(c.g) << " " << int(c.b);
      text_pixels += std::abs(c.r - fill.r) > (text.r - fill.r) / 2;
    }
  if (text_pixels < 100) return ::testing::AssertionFailure() << "only " << text_pixels << " pixels of text";
  return ::testing::AssertionSuccess();
}

// In the frame after a refused close the reason is on the screen whole, in
// front of whichever window of ours is open, at the sizes users have, with
// jobs and problems listed: read from the window's pixels.
TEST(AppWindowHandOverHold, ARefusedCloseSaysWhyInFrontOfEveryWindow) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  enum class Open { Nothing, ExportWindow, HandedOverJoin, YouTubeAccount, ExplorerDialog, AutoWindow };
  struct Case {
    const char* name;
    Open open;
    int width, height, jobs;
  };
  // Every window at the smallest size, where least room is left; the
  // largest windows and none at the other sizes.
  const Case cases[] = {
      {"nothing open", Open::Nothing, 1040, 700, 0},
      {"the export window", Open::ExportWindow, 1040, 700, 2},
      {"a handed-over Join's window", Open::HandedOverJoin, 800, 600, 3},
      {"the export window", Open::ExportWindow, 800, 600, 1},
      {"nothing open", Open::Nothing, 560, 500, 3},
      {"the export window", Open::ExportWindow, 560, 500, 0},
      {"a handed-over Join's window", Open::HandedOverJoin, 560, 500, 1},
      {"the YouTube account window", Open::YouTubeAccount, 560, 500, 3},
      {"the Explorer dialog", Open::ExplorerDialog, 560, 500, 2},
      {"the Auto window", Open::AutoWindow, 560, 500, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.width) + " × " + std::to_string(c.height) +
                 ", jobs: " + std::to_string(c.jobs));
    HandOverWindow w(c.width, c.height);
    UiDriver& ui = *w.ui;
    ASSERT_TRUE(ui.ok()) << ui.error();
    ui.settle();
    ASSERT_TRUE(w.select_users_video());
    for (int i = 0; i < 3; ++i) ui::push_notice(w.app->notices, w.app->log, "Проблема " + std::to_string(i));
    for (auto& job : velko::test::jobs_one_running(c.jobs, w.media.path()))
      w.app->export_queue.jobs.push_back(std::move(job));
    ui.move_to(ImVec2(2, static_cast<float>(c.height - 2)));
    switch (c.open) {
      case Open::Nothing:
        break;
      case Open::ExportWindow:
        ASSERT_TRUE(ui.click("Экспортировать")) << ui.describe();
        break;
      case Open::HandedOverJoin: {
        ASSERT_TRUE(launch::push_launch_request(*w.shared, join_of(w.media.path(), 3)));
        ASSERT_TRUE(ui.frames_until([&] {
          w.answer_all();
          return w.app->export_window_open && w.app->join_view.ready();
        }));
        break;
      }
      case Open::YouTubeAccount:
        ASSERT_TRUE(ui.click("Подключить YouTube")) << ui.describe();
        break;
      case Open::ExplorerDialog:
        ASSERT_TRUE(ui.click("Проводник")) << ui.describe();
        break;
      case Open::AutoWindow:
        w.app->auto_scenario.window_open = true;
        break;
    }
    ui.settle();
    // A file whose import the test holds: its hand-over is on its way.
    ASSERT_TRUE(launch::push_launch_request(
        *w.shared, launch::LaunchRequest{{(w.media.path() / "held.mp4").native()}, launch::LaunchKind::Open}));
    ASSERT_TRUE(ui.frames_until([&] { return w.app->explorer_action.has_value(); }));
    // The title bar as it was before the close: the line leaves it as it is.
    const int bar_h = static_cast<int>(ui::pt(ui::kTitleBarHeight));
    const velko::test::WindowPixels before = velko::test::read_window_pixels(ui.window());
    push_quit();
    ASSERT_TRUE(ui.frame()) << "closed with a hand-over on its way";
    ui.settle();
    const auto node = ui.find(std::string(kStayedOpenLine));
    ASSERT_TRUE(node) << ui.describe();
    EXPECT_TRUE(stay_line_whole(ui));
    const velko::test::WindowPixels after = velko::test::read_window_pixels(ui.window());
    EXPECT_TRUE(stay_line_drawn_whole(after, *node, w.app->palette));
    if (c.open == Open::Nothing || c.open == Open::AutoWindow) {
      // No modal over it: the title bar's controls are where they were, as they were.
      int bar_changed = 0;
      for (int y = 0; y < bar_h; ++y)
        for (int x = 0; x < c.width; ++x) bar_changed += !(before.at(x, y) == after.at(x, y));
      EXPECT_EQ(bar_changed, 0) << "pixels of the title bar changed with the line";
    }
    // It hides nothing of ours: every window and area of ours, with its title,
    // tabs, × and controls, shows above it.
    const ImRect strip(node->min, node->max);
    for (const ImGuiWindow* win : GImGui->Windows) {
      if (!win->Active || win->Hidden || std::string_view(win->Name).rfind("Debug##", 0) == 0) continue;
      ImRect shown = win->Rect();
      for (const ImGuiWindow* w = win; (w->Flags & ImGuiWindowFlags_ChildWindow) && w->ParentWindow; w = w->ParentWindow)
        shown.ClipWithFull(w->ParentWindow->InnerClipRect);
      if (shown.GetWidth() > 0 && shown.GetHeight() > 0) {
        EXPECT_FALSE(strip.Overlaps(shown)) << "the line covers " << win->Name << ": " << shown.Min.y << "–"
                                            << shown.Max.y << " over " << strip.Min.y;
      }
    }
    // With none of our windows over it, the open video and the status area
    // keep what they must show, the line along the bottom beside them.
    if (c.open == Open::Nothing) {
      EXPECT_TRUE(velko::test::status_area_fits(ui, "users.mp4", "Проблема 2", c.jobs));
    }
    if (const char* dir = std::getenv("VELKO_SHOT_DIR")) {
      velko::test::save_window_png(ui.window(), std::string(dir) + "/stay-" + std::to_string(c.width) + "-" +
                                                    std::to_string(c.jobs) + "-" +
                                                    std::to_string(&c - cases) + ".png");
    }
  }
}

}  // namespace
}  // namespace velko::app::test
