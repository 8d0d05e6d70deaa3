// A close while results of hand-overs are on their way: each accepted
// hand-over keeps the window until its own result has been on the screen,
// whatever comes after it; a result that can no longer be shown keeps nothing.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hand_over_support.hpp"
#include "launch/ipc.hpp"

namespace velko::app::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kExportWindow = "velko-export-settings";

// The Join window as the last painted frame showed it: drawn, not measured
// unseen, in Join mode with the whole list.
bool join_window_on_screen(const AppHarness& h, std::size_t paths) {
  const ImGuiWindow* w = ImGui::FindWindowByName(kExportWindow);
  return w && w->Active && !w->Hidden && h.app->export_mode == ui::ExportMode::Join &&
         h.app->join_view.ready() && h.app->join_list.paths.size() == paths;
}

// The worker's answer to every batch sent: a file named "bad…" is no video.
void answer_batches(AppHarness& h) {
  while (auto batch = h.sent()) {
    for (const fs::path& p : *batch) {
      if (platform::path_to_utf8(p.filename()).rfind("bad", 0) == 0)
        h.failed(p, "Выберите непустой видеофайл.");
      else
        h.probed(p, p);
    }
    h.batch_done();
  }
}

std::vector<fs::path> many(std::size_t n) {
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(abs_path("many/" + std::to_string(i) + ".mp4"));
  return out;
}

// A later hand-over never ends an earlier one's hold: a Join handed over and
// then a file that fails keeps the window until the Join window has been on
// the screen, also behind a window that covers it until the user closes that.
// Where a later result replaces an earlier one (an opened video closes a Join
// still being opened), the hold passes to it.
TEST(AppHandOverHold, EveryHandOverHoldsACloseUntilItsOwnResultIsShown) {
  enum class Then { FailingOpen, VideoOpen };
  struct Case {
    const char* name;
    std::size_t join_paths;
    Then then;
    bool youtube_window = false;  // the account window covers the main one until the user closes it
  };
  const Case cases[] = {
      {"a long Join, then a file that is no video", 8 * ui::JoinView::kSlice + 3, Then::FailingOpen},
      {"a Join under the YouTube window, then a file that is no video", 3, Then::FailingOpen, true},
      {"a long Join, then a video that replaces it", 8 * ui::JoinView::kSlice + 3, Then::VideoOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    h.app->youtube_state.account_window_open = c.youtube_window;
    const fs::path later = abs_path(c.then == Then::FailingOpen ? "v/bad.mp4" : "v/later.mp4");
    h.hand_over(launch::LaunchKind::Join, many(c.join_paths));
    bool later_sent = false, join_shown = false, later_handled = false;
    int refused = 0, frames = 0;
    for (; frames < 2000; ++frames) {
      if (h.app->agree_to_close()) break;
      ++refused;
      // The second start comes once the Join is taken in, before its window opens.
      if (!later_sent && (h.app->join_opening || h.app->export_window_open)) {
        h.hand_over(launch::LaunchKind::Open, {later});
        later_sent = true;
      }
      // The user closes the YouTube window once the later result is in.
      if (c.youtube_window && later_handled && refused > 40) h.app->youtube_state.account_window_open = false;
      h.painted_frame();
      answer_batches(h);
      join_shown = join_shown || join_window_on_screen(h, c.join_paths);
      later_handled = later_handled || (c.then == Then::FailingOpen ? notice_count(h, kFailedOpen) == 1
                                                                    : in_library(h, later) && !h.app->explorer_action);
    }
    ASSERT_LT(frames, 2000) << "the close was never agreed";
    EXPECT_TRUE(later_handled) << "closed before the later hand-over's result came";
    if (c.then == Then::FailingOpen) {
      EXPECT_TRUE(join_shown) << "closed after " << refused << " refusals before the Join window was on the screen";
    } else {
      EXPECT_FALSE(join_shown) << "an opened video closes a Join that is being opened";
      ASSERT_TRUE(h.app->selected);
      EXPECT_EQ(h.app->library[*h.app->selected].path, later);
    }
    if (c.youtube_window) {
      EXPECT_GT(refused, 40) << "closed while the Join waited under the YouTube window";
    }
  }
}

// A close is never refused for good: whatever covers, squeezes or scrolls a
// handed-over result away, the close that comes once the window has been on
// the screen for five seconds since the result came closes it; a result that
// can be seen is seen for a second first.
TEST(AppHandOverHold, ACloseIsNeverRefusedForGood) {
  enum class Setting { JoinOverFailure, SmallestWindowWithProblems, SameFailureScrolledOut };
  struct Case {
    const char* name;
    Setting setting;
    ImVec2 size;
  };
  const Case cases[] = {
      {"a Join, then a failing file whose line the Join window covers", Setting::JoinOverFailure, {1040, 700}},
      {"another video in the smallest window with problems listed", Setting::SmallestWindowWithProblems, {560, 500}},
      {"the same failing file twice, its line scrolled out by forty failures", Setting::SameFailureScrolledOut,
       {800, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    ImGui::GetIO().DisplaySize = c.size;
    const auto carried_out = [&] {
      return !h.app->explorer_action && !h.app->launch_intake && h.app->pending_launches.empty() &&
             !launch::hand_over_waiting(*h.ipc_shared);
    };
    const auto settle = [&](const std::function<bool()>& done) {
      for (int i = 0; i < 2000 && !done(); ++i) {
        h.painted_frame();
        answer_batches(h);
      }
      ASSERT_TRUE(done());
    };
    const fs::path bad = abs_path("v/bad.mp4");
    switch (c.setting) {
      case Setting::JoinOverFailure:
        h.hand_over(launch::LaunchKind::Join, many(3));
        settle([&] { return h.app->join_opening || h.app->export_window_open; });
        h.hand_over(launch::LaunchKind::Open, {bad});
        break;
      case Setting::SmallestWindowWithProblems: {
        h.app->queue_import({abs_path("v/users.mp4"), abs_path("v/bad-1.mp4"), abs_path("v/bad-2.mp4")}, false);
        settle([&] { return h.app->selected && h.app->import_batches.empty(); });
        for (int i = 0; i < 3; ++i) ui::push_notice(h.app->notices, h.app->log, "Проблема " + std::to_string(i));
        h.hand_over(launch::LaunchKind::Open, {abs_path("v/other.mp4")});
        break;
      }
      case Setting::SameFailureScrolledOut: {
        h.hand_over(launch::LaunchKind::Open, {bad});
        settle([&] { return notice_count(h, kFailedOpen) == 1 && carried_out(); });
        std::vector<fs::path> failing;
        for (int i = 0; i < 40; ++i) failing.push_back(abs_path("v/bad-" + std::to_string(i) + ".mp4"));
        h.app->queue_import(failing, false);
        settle([&] { return h.app->import_failures.size() == 41 && h.app->import_batches.empty(); });
        h.hand_over(launch::LaunchKind::Open, {bad});
        break;
      }
    }
    bool came = false;  // the last hand-over carried out, at came_at
    media::TimePoint came_at{};
    const int second = 1000 / 16;  // frames of a second
    int join_in_sight = 0, most_join_in_sight = 0;
    bool closed = false;
    for (int frame = 0; frame < 2000 && !closed; ++frame) {
      closed = h.app->agree_to_close();
      if (closed) break;
      h.painted_frame();
      answer_batches(h);
      if (!came && carried_out()) {
        came = true;
        came_at = h.clock->now();
      }
      join_in_sight = join_window_on_screen(h, 3) ? join_in_sight + 1 : 0;
      most_join_in_sight = std::max(most_join_in_sight, join_in_sight);
    }
    ASSERT_TRUE(closed) << "the close was refused for good";
    ASSERT_TRUE(came);
    EXPECT_LE(h.clock->now() - came_at, 5s + 4 * AppHarness::kFrameTime)
        << "closed only after the window had been on the screen for five seconds and more";
    if (c.setting == Setting::JoinOverFailure) {
      EXPECT_GE(most_join_in_sight, second) << "the Join window was not in sight for a second";
    }
    if (c.setting == Setting::SmallestWindowWithProblems) {
      EXPECT_LE(h.clock->now() - came_at, 1100ms + 10 * AppHarness::kFrameTime)
          << "the video's name was not in sight";
    }
  }
}

// A close refused while a hand-over is on its way brings a minimised window
// back every time, but takes the front from other programs' windows once for
// each hand-over: a user who has put another program in front keeps it there.
TEST(AppHandOverHold, ARefusedCloseRaisesTheWindowOnceForEachHandOver) {
  AppHarness h;
  h.hand_over(launch::LaunchKind::Open, {abs_path("v/first.mp4")});
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(h.app->agree_to_close());
    h.painted_frame();  // its import is held: the batch stays unanswered
  }
  EXPECT_EQ(h.window.unminimised, 100) << "a refused close left a minimised window where it was";
  EXPECT_EQ(h.window.fronts, 1) << "the window took the front back at every refused close";
  h.hand_over(launch::LaunchKind::Open, {abs_path("v/second.mp4")});
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(h.app->agree_to_close());
    h.painted_frame();
  }
  EXPECT_EQ(h.window.fronts, 2) << "a new hand-over brings the window forward once";
}

// A request the server answered "Accepted" and then lost (memory ran out
// while its paths were taken) is told: a problem line and the log say so,
// and a close waits until that line has been seen. A failed wake-up of the
// window is logged.
TEST(AppHandOverHold, ARequestLostAfterItsAcceptanceIsToldAndLogged) {
  AppHarness h;
  {
    // Accepted, then lost while its paths were taken.
    std::lock_guard lock(h.ipc_shared->queue_mutex);
    ++h.ipc_shared->accepted_requests;
    ++h.ipc_shared->lost_requests;
    ++h.ipc_shared->failed_wakes;
    h.ipc_shared->last_wake_error = "the waker failed";
  }
  EXPECT_FALSE(h.app->agree_to_close()) << "closed with a lost request untold";
  h.painted_frame();
  const std::string lost(kLostHandOverLine);
  EXPECT_EQ(notice_count(h, lost), 1);
  EXPECT_EQ(h.log_count(lost), 1);
  bool wake_logged = false;
  for (const auto& e : h.app->log.entries)
    wake_logged = wake_logged || (e.level == ui::LogLevel::Warning && e.text.find("the waker failed") != std::string::npos);
  EXPECT_TRUE(wake_logged) << ::testing::PrintToString(h.log_texts());
  int refused = 0;
  for (; refused < 1000 && !h.app->agree_to_close(); ++refused) h.painted_frame();
  EXPECT_GE(refused, 1000 / 16 - 1)
      << "closed before the line had been seen for a second";
  EXPECT_LT(refused, 1000);
}

// The line saying why a close was refused goes in the frame in which nothing
// holds a close any more, whatever ended the hold: its result seen for a
// second, or its video gone from the library.
TEST(AppHandOverHold, TheReasonGoesInTheFrameTheLastHoldEnds) {
  enum class End { SeenForASecond, VideoRemoved };
  for (const End end : {End::SeenForASecond, End::VideoRemoved}) {
    SCOPED_TRACE(end == End::SeenForASecond ? "seen for a second" : "its video removed");
    AppHarness h;
    const fs::path clip = abs_path("v/clip.mp4");
    h.hand_over(launch::LaunchKind::Open, {clip});
    h.painted_frame();
    EXPECT_FALSE(h.app->agree_to_close());
    ASSERT_TRUE(h.app->stayed_for_hand_over);
    answer_batches(h);
    for (int i = 0; i < 10 && !h.app->selected; ++i) h.painted_frame();
    ASSERT_TRUE(h.app->selected);
    const auto line_drawn = [&] {
      for (const auto& n : ui::access_nodes())
        if (n.label == kStayedOpen) return true;
      return false;
    };
    h.painted_frame();
    EXPECT_TRUE(line_drawn()) << "the line went before the video had been seen for a second";
    if (end == End::VideoRemoved) h.app->apply_library_action(ui::LibraryAction{ui::LibraryAction::Kind::Remove, 0});
    // No close comes: frames alone, as the window paints them when asked to.
    int frames = 0;
    for (; frames < 200 && line_drawn(); ++frames) h.painted_frame();
    EXPECT_FALSE(line_drawn()) << "the line stayed with nothing holding the close";
    const int most = end == End::VideoRemoved ? 1 : 1100 / 16 + 1;
    EXPECT_LE(frames, most) << "the line stayed after its hold had ended";
    EXPECT_TRUE(h.app->agree_to_close());
  }
}

// A result that can no longer be shown holds nothing: the handed-over video
// leaves the library in the frame its hand-over is carried out, or a Join's
// videos leave it in the frame its window opens (the window goes with them).
TEST(AppHandOverHold, AResultThatCanNoLongerBeShownHoldsNothing) {
  enum class Gone { VideoRemoved, JoinsVideosRemoved };
  for (const Gone gone : {Gone::VideoRemoved, Gone::JoinsVideosRemoved}) {
    SCOPED_TRACE(gone == Gone::VideoRemoved ? "the video removed" : "the Join's videos removed");
    AppHarness h;
    const fs::path clip = abs_path("v/clip.mp4");
    if (gone == Gone::VideoRemoved) {
      // In the library already: the only video, selected.
      h.app->queue_import({clip}, false);
      answer_batches(h);
      ASSERT_TRUE(drive_until([&] { h.painted_frame(); }, [&] { return h.app->library.size() == 1; }));
      ASSERT_EQ(h.app->selected, std::optional<std::size_t>(0));
      h.hand_over(launch::LaunchKind::Open, {clip});
    } else {
      h.hand_over(launch::LaunchKind::Join, many(3));
    }
    // Logic alone, as in the frame before its drawing, until the request is carried out.
    h.frame();
    answer_batches(h);
    ASSERT_TRUE(h.app->explorer_action || h.app->export_window_open || h.app->join_opening);
    ASSERT_TRUE(drive_until(
        [&] {
          h.frame();
          answer_batches(h);
        },
        [&] {
          return gone == Gone::VideoRemoved ? !h.app->explorer_action && !h.app->launch_intake &&
                                                  h.app->pending_launches.empty()
                                            : h.app->export_window_open;
        }));
    // The user's removal in that frame's drawing.
    if (gone == Gone::VideoRemoved) {
      h.app->apply_library_action(ui::LibraryAction{ui::LibraryAction::Kind::Remove, 0});
    } else {
      while (!h.app->library.empty()) h.app->apply_library_action(ui::LibraryAction{ui::LibraryAction::Kind::Remove, 0});
    }
    int refused = 0;
    for (; refused < 100 && !h.app->agree_to_close(); ++refused) h.painted_frame();
    EXPECT_LT(refused, 100) << "a close waits for what can no longer be shown";
    EXPECT_LE(refused, 2) << "closes refused after the result was gone";
    if (gone == Gone::JoinsVideosRemoved) {
      EXPECT_FALSE(h.app->export_window_open);
    }
  }
}

// A video handed over, a close refused while it is on its way, and painted
// frames until it is opened: the frame in which it shows.
bool open_handed_over_video(AppHarness& h) {
  h.hand_over(launch::LaunchKind::Open, {abs_path("v/clip.mp4")});
  EXPECT_FALSE(h.app->agree_to_close());
  h.painted_frame();
  answer_batches(h);
  for (int i = 0; i < 100 && !h.app->selected; ++i) h.painted_frame();
  return h.app->selected.has_value();
}

// In no state does anything handed over hold a close longer than ten seconds
// of the clock after the latest request was accepted: an import that runs on
// (300 files on a slow share), a window that paints nothing (minimised, or on
// another desktop) while its import runs or once its result is in, and a
// second request accepted meanwhile, from which the ten seconds count again.
// Until then the rule holds as it is: every close is refused.
TEST(AppHandOverHold, ACloseIsRefusedForTenSecondsAfterTheLatestAcceptanceAtMost) {
  enum class State { ImportRunsOn, JoinImportInAnUnpaintedWindow, ResultInAnUnpaintedWindow, SecondRequestAtSix };
  struct Case {
    const char* name;
    State state;
    std::chrono::milliseconds held;  // from the first hand-over to the close that goes through
  };
  const Case cases[] = {
      {"an import that runs on", State::ImportRunsOn, 10s},
      {"a Join's import running on in a window that paints nothing", State::JoinImportInAnUnpaintedWindow, 10s},
      {"a video opened in a window that paints nothing", State::ResultInAnUnpaintedWindow, 10s},
      {"another request accepted six seconds in", State::SecondRequestAtSix, 16s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    const bool painted = c.state == State::ImportRunsOn || c.state == State::SecondRequestAtSix;
    const media::TimePoint start = h.clock->now();
    if (c.state == State::JoinImportInAnUnpaintedWindow)
      h.hand_over(launch::LaunchKind::Join, many(300));
    else
      h.hand_over(launch::LaunchKind::Open, {abs_path("v/clip.mp4")});
    bool second_sent = false, closed = false;
    int refused = 0;
    // A close every frame, as from a user who keeps asking.
    for (int frame = 0; frame < 3000; ++frame) {
      if (c.state == State::SecondRequestAtSix && !second_sent && h.clock->now() - start >= 6s) {
        h.hand_over(launch::LaunchKind::Open, {abs_path("v/second.mp4")});
        second_sent = true;
      }
      if ((closed = h.app->agree_to_close())) break;
      ++refused;
      if (painted)
        h.painted_frame();
      else
        h.frame();
      // Only the opened video's import ends; the others run on.
      if (c.state == State::ResultInAnUnpaintedWindow) answer_batches(h);
    }
    ASSERT_TRUE(closed) << "the close was refused for " << refused << " frames";
    const auto held = h.clock->now() - start;
    EXPECT_GE(held, c.held) << "closed before the hand-over's time was up";
    EXPECT_LE(held, c.held + 2 * AppHarness::kFrameTime) << "refused past the bound";
    if (c.state == State::ResultInAnUnpaintedWindow) {
      EXPECT_TRUE(h.app->selected) << "the video was not carried out";
    }
    // The decision stands at the server: a start from now on is not told "Accepted".
    launch::LaunchRequest late;
    late.kind = launch::LaunchKind::Open;
    EXPECT_FALSE(launch::push_launch_request(*h.ipc_shared, std::move(late)));
  }
}

// On a window left idle after a refused close, the line saying why goes when
// nothing holds a close any more: the App asks for a frame at that moment,
// whether the handed-over video has been in sight for a second or the
// ten seconds since its acceptance have passed with its import running on.
TEST(AppHandOverHold, AnIdleWindowTakesTheLineAwayWhenTheHoldEnds) {
  enum class End { SeenForASecond, TenSecondsPassed };
  for (const End end : {End::SeenForASecond, End::TenSecondsPassed}) {
    SCOPED_TRACE(end == End::SeenForASecond ? "seen for a second" : "ten seconds passed");
    AppHarness h;
    const media::TimePoint start = h.clock->now();
    h.hand_over(launch::LaunchKind::Open, {abs_path("v/clip.mp4")});
    EXPECT_FALSE(h.app->agree_to_close());
    for (int i = 0; i < 3; ++i) h.painted_frame();
    if (end == End::SeenForASecond) {
      answer_batches(h);
      for (int i = 0; i < 100 && !h.app->selected; ++i) h.painted_frame();
      ASSERT_TRUE(h.app->selected);
      for (int i = 0; i < 3; ++i) h.painted_frame();
    }
    const auto line_drawn = [] {
      for (const auto& n : ui::access_nodes())
        if (n.label == kStayedOpen) return true;
      return false;
    };
    ASSERT_TRUE(line_drawn());
    // The loop sleeps until the frame asked for last: no input, no close.
    ASSERT_FALSE(h.frames_asked_at->empty()) << "no frame asked for when the hold ends";
    const media::TimePoint due = h.frames_asked_at->back();
    const auto expected = end == End::SeenForASecond ? 1100ms : 10000ms;
    EXPECT_LE(due - start, expected + 20 * AppHarness::kFrameTime);
    EXPECT_GE(due - start, end == End::SeenForASecond ? 1100ms : 10000ms);
    ASSERT_GT(due, h.clock->now());
    h.clock->advance(due - h.clock->now() - AppHarness::kFrameTime);
    h.painted_frame();
    EXPECT_FALSE(line_drawn()) << "the line stayed on an idle window after its hold had ended";
    EXPECT_TRUE(h.app->agree_to_close());
  }
}

// A glimpse of the handed-over video before the window was minimised lets no
// close through: time unpainted is no time on the screen, and the clocks of
// its hold start again once the window is back.
TEST(AppHandOverHold, TimeMinimisedIsNoTimeOnTheScreen) {
  AppHarness h;
  ASSERT_TRUE(open_handed_over_video(h));
  for (int i = 0; i < 10; ++i) h.painted_frame();  // a glimpse: 0.16 s in sight
  // Five and a half seconds minimised: logic alone.
  for (int i = 0; i < 5500 / 16; ++i) h.frame();
  h.painted_frame();
  EXPECT_FALSE(h.app->agree_to_close()) << "closed after a glimpse and time minimised";
  int refused = 1;
  for (; refused < 1000 && !h.app->agree_to_close(); ++refused) h.painted_frame();
  EXPECT_GE(refused, 1000 / 16) << "closed before the video had been in sight for a second since";
  EXPECT_LT(refused, 1000);
}

// A close that comes after a hold's end, before the next frame, goes through:
// the close judges the hold on the clock itself.
TEST(AppHandOverHold, ACloseBetweenAHoldsEndAndTheNextFrameGoesThrough) {
  AppHarness h;
  ASSERT_TRUE(open_handed_over_video(h));
  // In sight for just under a second, then a pause with no frame.
  for (int i = 0; i < 1000 / 16 - 2; ++i) h.painted_frame();
  EXPECT_FALSE(h.app->agree_to_close()) << "closed before a second in sight";
  h.clock->advance(300ms);
  EXPECT_TRUE(h.app->agree_to_close()) << "a close after the hold's end was refused until a frame came";
}

}  // namespace
}  // namespace velko::app::test
