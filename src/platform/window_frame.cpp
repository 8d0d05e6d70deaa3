/*
 * Maps a point in the client area to a Windows hit-test code. When not maximised, resize borders 6
 * px wide at 96 DPI come first. Then comes a draggable caption band across the top that stops
 * short of a group on the right. The blocking-window flag is per thread.
 */
#include "platform/window_frame.hpp"

#include <cmath>

namespace velko::platform {

namespace {
thread_local bool t_blocking_window_open = false;
}  // namespace

void set_blocking_window_open(bool open) { t_blocking_window_open = open; }
bool blocking_window_open() { return t_blocking_window_open; }

FrameHit frame_hit_test(int x, int y, int width, int height, unsigned dpi, bool maximized, bool window_open) {
  if (x < 0 || y < 0 || x >= width || y >= height) return FrameHit::Default;
  const double s = (dpi ? dpi : 96) / 96.0;
  if (!maximized) {
    const int b = static_cast<int>(std::ceil(6.0 * s));
    // The side columns win over the top and bottom rows, the top row over the bottom one.
    if (x < b) return y < b ? FrameHit::TopLeft : y >= height - b ? FrameHit::BottomLeft : FrameHit::Left;
    if (x >= width - b) return y < b ? FrameHit::TopRight : y >= height - b ? FrameHit::BottomRight : FrameHit::Right;
    if (y < b) return FrameHit::Top;
    if (y >= height - b) return FrameHit::Bottom;
  }
  const int caption_height = static_cast<int>(48.0 * s);  // truncated, not rounded up
  // Example at 144 DPI with width 1200: 800 units is not under 760, so 638 × 1.5 = 957 px is kept
  // off the caption, which covers x below 243 and y below 72.
  const double right_group = (width / s < 760.0) ? 400.0 : 638.0;
  if (!window_open && y < caption_height && x < width - static_cast<int>(std::ceil(right_group * s)))
    return FrameHit::Caption;
  return FrameHit::Default;
}

}  // namespace velko::platform
