#pragma once
// The system's handle of the SDL window, for the pickers' owner and the drop target.
#include "platform/dialogs.hpp"

struct SDL_Window;

namespace velko::app {

// The HWND on Windows, the X11 window id on X11; 0 when there is none.
platform::NativeWindow native_window_handle(SDL_Window* window);

}  // namespace velko::app
