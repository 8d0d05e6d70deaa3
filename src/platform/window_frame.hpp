#pragma once
// The borderless main window: where its resize borders and its draggable caption are.
#include "common/result.hpp"

namespace velko::platform {

// What a point of the window is; the values are the Windows hit-test codes.
enum class FrameHit : int {
  Default = 0,  // the system's default processing (the client area)
  Caption = 2,
  Left = 10,
  Right = 11,
  Top = 12,
  TopLeft = 13,
  TopRight = 14,
  Bottom = 15,
  BottomLeft = 16,
  BottomRight = 17,
};

// The hit test of a point in client pixels of a client area of width × height
// pixels at the given DPI (96 = 100 %). A maximised window has no resize borders;
// the caption is off while a blocking window is open.
FrameHit frame_hit_test(int x, int y, int width, int height, unsigned dpi, bool maximized, bool blocking_window_open);

// Whether a blocking window covers the main window: written by the frame code,
// read by the hit test, both on the UI thread.
void set_blocking_window_open(bool open);
bool blocking_window_open();

// Windows: subclasses the native window (an HWND) so that the system asks
// frame_hit_test, and keeps the resizable frame without drawing it. The failure is
// "Не удалось настроить рамку окна Velko". Elsewhere there is nothing to install.
Status install_frame_subclass(void* native_window);

}  // namespace velko::platform
