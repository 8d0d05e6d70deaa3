#pragma once
// The borderless window's frame: resize borders and the draggable caption.
#include "common/result.hpp"

struct SDL_Window;

namespace velko::app {

// Before the window is made. SDL gives a borderless window the bare popup style
// and then counts it as not resizable, so it neither maximises nor resizes; these
// hints keep the caption, thick-frame and maximise-box styles (the frame itself
// is removed in WM_NCCALCSIZE), with which Windows maximises, snaps and resizes it.
void prepare_window_frame();

// Windows: subclasses the SDL window's HWND for the hit test. Elsewhere the same
// rule goes through SDL's hit-test callback. Fails with the user sentence.
Status install_window_frame(SDL_Window* window);

}  // namespace velko::app
