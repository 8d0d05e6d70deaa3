#pragma once
// The borderless window's frame: resize borders and the draggable caption.
#include "common/result.hpp"

struct SDL_Window;

namespace velko::app {

// Windows: subclasses the SDL window's HWND for the hit test. Elsewhere the same
// rule goes through SDL's hit-test callback. Fails with the user sentence.
Status install_window_frame(SDL_Window* window);

}  // namespace velko::app
