// Through the real window: a close while another start's result is on its
// way waits for a frame in which the user can see that result, and a close
// refused says so where it can be seen.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "hand_over_support.hpp"
#include "hand_over_window.hpp"
#include "launch/ipc.hpp"
#include "support/support.hpp"
#include "support/ui_driver.hpp"

namespace velko::app::test {
namespace {

using velko::test::UiDriver;

// A handed-over file that is no video, while the user's own export window
// covers the problem list or while forty earlier failures fill it: a close in
// every frame is refused until a frame has shown the failure's line whole,
// and the next close closes. The newest line comes into view by itself; the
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

    bool seen = false, escaped = false;
    int frames = 0;
    for (; frames < 400; ++frames) {
      push_quit();
      if (!ui.frame()) break;
      ASSERT_FALSE(seen) << "a close after the frame that showed the failure was refused";
      seen = problem_line_seen(ui, kFailedOpen);
      // The user, having tried to close for a while, closes the export window.
      if (c.around == Around::ExportWindow && !escaped && frames == 60) {
        EXPECT_TRUE(ui.drawn("velko-export-settings")) << "the user's export window went by itself";
        ui.key(SDLK_ESCAPE);
        escaped = true;
        seen = seen || problem_line_seen(ui, kFailedOpen);
      }
    }
    EXPECT_TRUE(ui.closed()) << "the window never closed\n" << ui.describe();
    EXPECT_TRUE(seen) << "closed after " << frames << " frames before the failure's line was seen";
    if (c.around == Around::ExportWindow) {
      EXPECT_TRUE(escaped) << "closed while the export window covered the failure";
    }
  }
}

}  // namespace
}  // namespace velko::app::test
