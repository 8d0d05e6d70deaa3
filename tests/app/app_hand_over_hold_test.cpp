// A close while results of hand-overs are on their way: each accepted
// hand-over keeps the window until its own result has been on the screen,
// whatever comes after it; a result that can no longer be shown keeps nothing.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "hand_over_support.hpp"
#include "launch/ipc.hpp"

namespace velko::app::test {
namespace {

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

}  // namespace
}  // namespace velko::app::test
