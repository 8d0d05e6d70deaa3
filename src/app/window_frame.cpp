/*
 * Gives the borderless main window its resize borders and draggable caption. prepare_window_frame
 * must run before the window is created, and install_window_frame after it. On Windows,
 * install_window_frame hands the native handle to a platform subclass. Elsewhere it registers a
 * callback that turns platform::frame_hit_test's answer into SDL hit-test results.
 */
#include "app/window_frame.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
// Xlib names its own type Status with a macro.
#ifdef Status
#undef Status
#endif

#include "platform/window_frame.hpp"
#include "ui/style.hpp"

namespace velko::app {

namespace {

#if !defined(SDL_VIDEO_DRIVER_WINDOWS)
SDL_HitTestResult SDLCALL sdl_hit_test(SDL_Window* window, const SDL_Point* p, void*) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  const bool maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
  // The current pixels per point as a DPI, rounded to nearest: 1.25 gives 96 × 1.25 + 0.5 = 120.5,
  // so 120.
  const auto dpi = static_cast<unsigned>(96.0f * ui::pixels_per_point() + 0.5f);
  using platform::FrameHit;
  switch (platform::frame_hit_test(p->x, p->y, w, h, dpi, maximized, platform::blocking_window_open())) {
    case FrameHit::Caption:
      return SDL_HITTEST_DRAGGABLE;
    case FrameHit::Left:
      return SDL_HITTEST_RESIZE_LEFT;
    case FrameHit::Right:
      return SDL_HITTEST_RESIZE_RIGHT;
    case FrameHit::Top:
      return SDL_HITTEST_RESIZE_TOP;
    case FrameHit::TopLeft:
      return SDL_HITTEST_RESIZE_TOPLEFT;
    case FrameHit::TopRight:
      return SDL_HITTEST_RESIZE_TOPRIGHT;
    case FrameHit::Bottom:
      return SDL_HITTEST_RESIZE_BOTTOM;
    case FrameHit::BottomLeft:
      return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case FrameHit::BottomRight:
      return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case FrameHit::Default:
    // Any other answer is treated as ordinary client area.
    default:
      return SDL_HITTEST_NORMAL;
  }
}
#endif

}  // namespace

void prepare_window_frame() {
  SDL_SetHint("SDL_BORDERLESS_WINDOWED_STYLE", "1");
  SDL_SetHint("SDL_BORDERLESS_RESIZABLE_STYLE", "1");
}

Status install_window_frame(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // SDL_GetWindowWMInfo needs info.version filled in first. A null window or a refused query fails
  // with SDL's last error text.
  if (!window || !SDL_GetWindowWMInfo(window, &info)) return fail(SDL_GetError());
#if defined(SDL_VIDEO_DRIVER_WINDOWS)
  if (info.subsystem != SDL_SYSWM_WINDOWS || !info.info.win.window)
    return fail("Не удалось получить дескриптор окна Velko");
  return platform::install_frame_subclass(info.info.win.window);
#else
  // A nonzero result means SDL could not set the callback.
  if (SDL_SetWindowHitTest(window, sdl_hit_test, nullptr) != 0) return fail("Не удалось настроить рамку окна Velko");
  return {};
#endif
}

}  // namespace velko::app
