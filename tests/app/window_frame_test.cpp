// The borderless main window under the real window system: maximise, restore,
// the caption's double-click and border resizing, through the calls the title
// bar makes and the input a user gives.
#include "app/window_frame.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/window.hpp"
#include "platform/window_frame.hpp"
#endif

namespace velko::app {
namespace {

#ifdef _WIN32

class WindowFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_window_frame();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("Velko frame test", 100, 100, 800, 600,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
    hwnd_ = info.info.win.window;
    Status st = install_window_frame(window_);
    ASSERT_TRUE(st) << st.error();
    pump();
  }
  void TearDown() override {
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // Runs the event loop until the condition holds; the limit only catches a hang.
  bool pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      SDL_Event ev;
      while (SDL_PollEvent(&ev)) {
      }
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      Sleep(5);
    }
  }
  // Empties the queue once.
  void pump() {
    pump_until([] { return true; });
  }

  RECT window_rect() const {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return r;
  }
  SIZE client_size() const {
    RECT r{};
    GetClientRect(hwnd_, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
  }
  RECT work_area() const {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi);
    return mi.rcWork;
  }
  // The client area in screen coordinates.
  RECT client_on_screen() const {
    RECT r{};
    GetClientRect(hwnd_, &r);
    MapWindowPoints(hwnd_, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  POINT client_point(int x, int y) const {
    POINT p{x, y};
    ClientToScreen(hwnd_, &p);
    return p;
  }

  // Real input from a second thread: the window's thread sits in the system's
  // move-and-size loop while the button is held, as it does for a user.
  struct Gesture {
    POINT from;
    std::vector<POINT> path;
    int clicks = 0;  // a click, or a double-click, instead of a drag
  };
  void perform(const Gesture& g) {
    bool done = false;
    std::thread hand([&] {
      auto move_to = [](POINT p) {
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dx = MulDiv(p.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
        in.mi.dy = MulDiv(p.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
        in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        SendInput(1, &in, sizeof in);
      };
      auto button = [](DWORD flag) {
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = flag;
        SendInput(1, &in, sizeof in);
      };
      move_to(g.from);
      if (g.clicks > 0) {
        for (int i = 0; i < g.clicks; ++i) {
          button(MOUSEEVENTF_LEFTDOWN);
          button(MOUSEEVENTF_LEFTUP);
        }
      } else {
        button(MOUSEEVENTF_LEFTDOWN);
        // Moves count only once the system's size loop runs.
        GUITHREADINFO gi{};
        gi.cbSize = sizeof gi;
        for (int i = 0; i < 3000; ++i) {
          if (GetGUIThreadInfo(ui_thread_, &gi) && (gi.flags & GUI_INMOVESIZE)) break;
          Sleep(10);
        }
        for (POINT p : g.path) {
          move_to(p);
          Sleep(10);
        }
        button(MOUSEEVENTF_LEFTUP);
      }
      done = true;
    });
    // The window's thread keeps handling messages, inside the size loop too.
    pump_until([&] { return done; });
    hand.join();
  }

  SDL_Window* window_ = nullptr;
  HWND hwnd_ = nullptr;
  DWORD ui_thread_ = GetCurrentThreadId();
};

TEST_F(WindowFrameTest, SdlKeepsTheFrameStylesOfABorderlessResizableWindow) {
  const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_TRUE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(SDL_GetWindowFlags(window_) & SDL_WINDOW_RESIZABLE) << "SDL refuses to maximise without it";
  // No frame is left: the client area is the whole window.
  const RECT w = window_rect();
  const SIZE c = client_size();
  EXPECT_EQ(c.cx, w.right - w.left);
  EXPECT_EQ(c.cy, w.bottom - w.top);
}

TEST_F(WindowFrameTest, TheMaximiseButtonFillsTheWorkAreaAndRestoreGivesTheSizeBack) {
  SdlMainWindow controls(window_);
  EXPECT_EQ(controls.maximized(), std::optional<bool>(false));
  // What the title bar's "Развернуть" does.
  controls.set_maximized(true);
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd_) != FALSE; })) << "the window did not maximise";
  pump();
  EXPECT_EQ(controls.maximized(), std::optional<bool>(true));
  const RECT work = work_area();
  const RECT client = client_on_screen();
  EXPECT_EQ(client.left, work.left);
  EXPECT_EQ(client.top, work.top);
  EXPECT_EQ(client.right, work.right);
  EXPECT_EQ(client.bottom, work.bottom);
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  EXPECT_EQ(w, work.right - work.left);
  EXPECT_EQ(h, work.bottom - work.top);
  // "Восстановить".
  controls.set_maximized(false);
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd_) == FALSE; }));
  pump();
  EXPECT_EQ(client_size().cx, 800);
  EXPECT_EQ(client_size().cy, 600);
}

TEST_F(WindowFrameTest, DraggingABorderOrACornerResizes) {
  // The right border, 3 pixels inside the client area.
  perform({client_point(797, 300), {client_point(850, 300), client_point(897, 300)}});
  EXPECT_EQ(client_size().cx, 900);
  EXPECT_EQ(client_size().cy, 600);
  // The bottom-left corner: the left edge moves too.
  const RECT before = window_rect();
  perform({client_point(2, 597), {client_point(-20, 620), client_point(-38, 637)}});
  const RECT after = window_rect();
  EXPECT_EQ(after.left, before.left - 40);
  EXPECT_EQ(after.right, before.right);
  EXPECT_EQ(client_size().cx, 940);
  EXPECT_EQ(client_size().cy, 640);
}

TEST_F(WindowFrameTest, ADoubleClickOnTheCaptionMaximisesWithoutAFrame) {
  // The caption: left of the title bar's buttons, inside its 48 points.
  perform({client_point(60, 24), {}, 2});
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd_) != FALSE; })) << "the caption's double-click did nothing";
  pump();
  const RECT work = work_area();
  const RECT client = client_on_screen();
  EXPECT_EQ(client.left, work.left);
  EXPECT_EQ(client.top, work.top);
  EXPECT_EQ(client.right, work.right);
  EXPECT_EQ(client.bottom, work.bottom);
  // SDL knows: its drawable is the whole client area, no band is left unpainted.
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  EXPECT_EQ(w, work.right - work.left);
  EXPECT_EQ(h, work.bottom - work.top);
  EXPECT_TRUE(SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED);
  perform({client_point(60, 24), {}, 2});
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd_) == FALSE; }));
  pump();
  EXPECT_EQ(client_size().cx, 800);
  EXPECT_EQ(client_size().cy, 600);
}

#else

TEST(WindowFrame, TheHintsAreHarmlessElsewhere) { prepare_window_frame(); }

#endif

}  // namespace
}  // namespace velko::app
