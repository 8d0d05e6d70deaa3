#include <windows.h>
#include <commctrl.h>
#include <windowsx.h>

#include "platform/window_frame.hpp"

namespace velko::platform {

namespace {

constexpr UINT_PTR kSubclassId = 1;

LRESULT CALLBACK hit_test_window_frame(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR) {
  switch (msg) {
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, hit_test_window_frame, id);
      return DefSubclassProc(hwnd, msg, wp, lp);
    case WM_NCCALCSIZE: {
      // The client area covers the whole window: the frame exists for resizing,
      // snapping and maximising, but nothing of it is drawn. Both forms of the
      // message must say so, or the system keeps a frame it then leaves unpainted.
      RECT* proposed = wp ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lp)->rgrc[0] : reinterpret_cast<RECT*>(lp);
      if (IsZoomed(hwnd)) {
        // A maximised window may reach past its monitor by the frame's width;
        // keep the client inside the work area so it does not cover the taskbar.
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (GetMonitorInfoW(MonitorFromRect(proposed, MONITOR_DEFAULTTONEAREST), &mi)) {
          RECT inside{};
          if (IntersectRect(&inside, proposed, &mi.rcWork)) *proposed = inside;
        }
      }
      return 0;
    }
    case WM_NCACTIVATE:
      // -1: do not repaint the (invisible) frame on activation changes.
      return DefSubclassProc(hwnd, msg, wp, -1);
    case WM_NCHITTEST: {
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT rc;
      if (!ScreenToClient(hwnd, &pt) || !GetClientRect(hwnd, &rc)) return DefSubclassProc(hwnd, msg, wp, lp);
      const FrameHit hit = frame_hit_test(pt.x, pt.y, rc.right - rc.left, rc.bottom - rc.top, GetDpiForWindow(hwnd),
                                          IsZoomed(hwnd) != FALSE, blocking_window_open());
      if (hit == FrameHit::Default) return DefSubclassProc(hwnd, msg, wp, lp);
      return static_cast<LRESULT>(hit);
    }
    default:
      break;
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

Status install_frame_subclass(void* native_window) {
  HWND hwnd = static_cast<HWND>(native_window);
  if (!hwnd || !SetWindowSubclass(hwnd, hit_test_window_frame, kSubclassId, 0))
    return fail("Не удалось настроить рамку окна Velko");
  // A popup window cannot be resized, snapped or maximised to the work area; the
  // frame styles give it that behaviour, and WM_NCCALCSIZE above hides the frame.
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  style |= WS_THICKFRAME | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  SetWindowLongPtrW(hwnd, GWL_STYLE, style);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  return {};
}

}  // namespace velko::platform
