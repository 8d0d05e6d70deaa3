// What the window system holds as a window's icon, read the way a task bar does.
#include "window_icon_probe.hpp"

#ifdef _WIN32
#include <windows.h>

#include "app/native_window.hpp"
#else
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace velko::app {

std::optional<WindowIcon> window_icon_of(SDL_Window* window) {
#ifdef _WIN32
  const auto hwnd = reinterpret_cast<HWND>(native_window_handle(window));
  // WM_GETICON with ICON_BIG returns the big icon's handle, or zero when the window has none,
  // which gives no result.
  const auto big = SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0);
  if (!big) return std::nullopt;
  ICONINFO info{};
  if (!GetIconInfo(reinterpret_cast<HICON>(big), &info)) return std::nullopt;
  BITMAP bm{};
  // The size comes from the colour bitmap, or from the mask for a monochrome icon. Pixels are not
  // read here, so argb stays empty.
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  // GetIconInfo gives the caller its own copies of both bitmaps, so each one that exists is
  // deleted once its size is read.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return WindowIcon{bm.bmWidth, bm.bmHeight, {}};
#else
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Only an X11 window is read. Any other subsystem, or a failed query, gives no result.
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  Display* display = info.info.x11.display;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Asks for up to 65536 32-bit items of _NET_WM_ICON, typed CARDINAL, without deleting the
  // property. A failed read or no data gives no result.
  if (XGetWindowProperty(display, info.info.x11.window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 16,
                         False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
      !data)
    return std::nullopt;
  // 32-bit items arrive as longs: width, height, then ARGB pixels.
  const auto* v = reinterpret_cast<const unsigned long*>(data);
  WindowIcon icon;
  // With fewer than two items there is no size, and a 0x0 icon with no pixels is returned. Every
  // item after the size is narrowed to 32 bits.
  if (count >= 2) {
    icon.width = static_cast<int>(v[0]);
    icon.height = static_cast<int>(v[1]);
    for (unsigned long i = 2; i < count; ++i) icon.argb.push_back(static_cast<std::uint32_t>(v[i]));
  }
  // The buffer belongs to Xlib and is released once it has been copied. v must not be read after
  // this.
  XFree(data);
  return icon;
#endif
}

}  // namespace velko::app
