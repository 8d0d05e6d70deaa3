/*
 * Asks SDL for the window's system information and returns the native handle for the Windows or
 * X11 driver. Otherwise it returns 0.
 */
#include "app/native_window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

namespace velko::app {

platform::NativeWindow native_window_handle(SDL_Window* window) {
  if (!window) return 0;
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo needs the compiled SDL version in info.version, and the call fails without
  // it.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_WINDOWS)
  if (info.subsystem == SDL_SYSWM_WINDOWS) return reinterpret_cast<platform::NativeWindow>(info.info.win.window);
#endif
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) return static_cast<platform::NativeWindow>(info.info.x11.window);
#endif
  return 0;
}

}  // namespace velko::app
