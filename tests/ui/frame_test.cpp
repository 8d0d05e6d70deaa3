/*
 * Tests the frame hit test, which maps a point in a client area of a given size and DPI to a
 * resize border, corner, caption band or the default region. It also covers the per-thread flag
 * for a blocking window and the display scale derived from a DPI. Each case in the table sits on
 * one side or the other of a boundary, so a shift of one pixel in any band makes the test fail.
 */
#include "platform/window_frame.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/window.hpp"

namespace velko::platform {
namespace {

// One probe: the point and client size in pixels, the DPI, the two flags passed straight through
// to the hit test, and the region it should return.
struct HitCase {
  int x, y, w, h;
  unsigned dpi;
  bool maximized, window_open;
  FrameHit want;
};

TEST(FrameHitTest, BordersCaptionAndClientArea) {
  using H = FrameHit;
  // At 1040 wide the button group starts at x = 1040 - 638 = 402, so x = 401 is still caption and
  // 402 is not. The 144-DPI numbers are the 96-DPI ones times 1.5: 6 → 9 and 48 → 72.
  const HitCase cases[] = {
      // 96 DPI, 1040 × 700: borders of 6 pixels, caption 48 high left of the 638-pixel button group.
      {0, 0, 1040, 700, 96, false, false, H::TopLeft},
      {5, 699, 1040, 700, 96, false, false, H::BottomLeft},
      {5, 300, 1040, 700, 96, false, false, H::Left},
      {6, 300, 1040, 700, 96, false, false, H::Default},
      {1034, 0, 1040, 700, 96, false, false, H::TopRight},
      {1039, 699, 1040, 700, 96, false, false, H::BottomRight},
      {1034, 300, 1040, 700, 96, false, false, H::Right},
      {500, 5, 1040, 700, 96, false, false, H::Top},
      {500, 694, 1040, 700, 96, false, false, H::Bottom},
      {200, 6, 1040, 700, 96, false, false, H::Caption},
      {200, 47, 1040, 700, 96, false, false, H::Caption},
      {200, 48, 1040, 700, 96, false, false, H::Default},
      {1040 - 638 - 1, 20, 1040, 700, 96, false, false, H::Caption},
      {1040 - 638, 20, 1040, 700, 96, false, false, H::Default},
      // Outside the client area: the default processing.
      {-1, 10, 1040, 700, 96, false, false, H::Default},
      {1040, 10, 1040, 700, 96, false, false, H::Default},
      {10, 700, 1040, 700, 96, false, false, H::Default},
      // 144 DPI: border 9, caption 72, the right 957 pixels are not caption.
      {8, 300, 1600, 1000, 144, false, false, H::Left},
      {9, 300, 1600, 1000, 144, false, false, H::Default},
      {300, 71, 1600, 1000, 144, false, false, H::Caption},
      {300, 72, 1600, 1000, 144, false, false, H::Default},
      {1600 - 958, 30, 1600, 1000, 144, false, false, H::Caption},
      {1600 - 957, 30, 1600, 1000, 144, false, false, H::Default},
      // 120 DPI: border ceil(7.5) = 8, caption 60.
      {7, 300, 1300, 900, 120, false, false, H::Left},
      {8, 300, 1300, 900, 120, false, false, H::Default},
      {300, 59, 1300, 900, 120, false, false, H::Caption},
      {300, 60, 1300, 900, 120, false, false, H::Default},
      // 1100 pixels at 144 DPI are 733 points: the narrow group, 600 pixels.
      {1100 - 601, 30, 1100, 700, 144, false, false, H::Caption},
      {1100 - 600, 30, 1100, 700, 144, false, false, H::Default},
      // Maximised: no borders, the top band is still caption.
      {0, 0, 1040, 700, 96, true, false, H::Caption},
      {0, 300, 1040, 700, 96, true, false, H::Default},
      {1039, 699, 1040, 700, 96, true, false, H::Default},
      // A blocking window open: the band is client area, the borders stay.
      {200, 20, 1040, 700, 96, false, true, H::Default},
      {0, 0, 1040, 700, 96, false, true, H::TopLeft},
  };
  // All cases run inside one test, so the streamed text names the point, size, DPI and flags of
  // whichever case fails.
  for (const HitCase& c : cases)
    EXPECT_EQ(frame_hit_test(c.x, c.y, c.w, c.h, c.dpi, c.maximized, c.window_open), c.want)
        << c.x << "," << c.y << " in " << c.w << "x" << c.h << " at " << c.dpi << (c.maximized ? " max" : "")
        << (c.window_open ? " covered" : "");
}

// The flag set on this thread is read again on a new thread, which sees false. It is cleared at
// the end so that later tests on this thread start without it.
TEST(FrameHitTest, TheWindowOpenFlagBelongsToItsThread) {
  set_blocking_window_open(true);
  bool other = true;
  // `other` starts true, so a false value can only come from the thread. The join comes before the
  // checks, so the write has finished when `other` is read.
  std::thread([&] { other = blocking_window_open(); }).join();
  EXPECT_TRUE(blocking_window_open());
  EXPECT_FALSE(other);
  set_blocking_window_open(false);
}

// 120 / 96 = 1.25 and 144 / 96 = 1.5. These values and 2.0 are exact in binary, so exact float
// equality holds. A zero or negative DPI falls back to 1.0.
TEST(DisplayScale, QuarterStepsFromTheDpi) {
  EXPECT_EQ(app::scale_from_dpi(96), 1.0f);
  EXPECT_EQ(app::scale_from_dpi(120), 1.25f);
  EXPECT_EQ(app::scale_from_dpi(144), 1.5f);
  EXPECT_EQ(app::scale_from_dpi(192), 2.0f);
  EXPECT_EQ(app::scale_from_dpi(0), 1.0f);
  EXPECT_EQ(app::scale_from_dpi(-5), 1.0f);
}

}  // namespace
}  // namespace velko::platform
