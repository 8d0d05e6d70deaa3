// Real processes on a desktop that minimises windows: the first instance runs
// the real window, a second start hands it a file whose import the test holds,
// and the user minimises the window and closes it from outside (a signal, the
// window manager, the taskbar). Each refused close brings the window forward
// and shows why.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <thread>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "platform/os.hpp"
#include "support/app_window.hpp"
#include "support/first_instance.hpp"
#include "support/gate.hpp"
#include "support/support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velko::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifndef _WIN32
// An X server of the test's own with a window manager on it (Debian's
// openbox): without one nothing minimises a window.
class Desktop {
 public:
  // With openbox, or bare; with the screen kept in `fbdir` (Xvfb_screen0), a black root.
  explicit Desktop(bool with_manager = true, const fs::path& fbdir = {}) {
    platform::Command x;
    x.program = "/usr/bin/Xvfb";
    for (const char* a : {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}) x.arg(a);
    if (!fbdir.empty()) {
      x.arg("-fbdir");
      x.arg(platform::path_to_utf8(fbdir));
      x.arg("-br");
    }
    x.out = platform::Stdio::Pipe;
    auto server = platform::Child::spawn(x);
    if (!server) {
      error_ = "Xvfb: " + server.error();
      return;
    }
    server_ = std::move(server).value();
    // It writes its number once it accepts clients.
    std::string number;
    char c = 0;
    while (true) {
      auto n = server_.out().read(&c, 1);
      if (!n || *n == 0 || c == '\n') break;
      number += c;
    }
    name_ = ":" + number;
    // A window gone meanwhile reads as none, instead of ending the program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(name_.c_str());
    if (number.empty() || !display_) {
      error_ = "no X server";
      return;
    }
    if (!with_manager) return;
    platform::Command wm;
    wm.program = "/usr/bin/openbox";
    wm.arg("--sm-disable");
    wm.env = {{"DISPLAY", name_}};
    auto manager = platform::Child::spawn(wm);
    if (!manager) {
      error_ = "openbox: " + manager.error();
      return;
    }
    manager_ = std::move(manager).value();
    if (!velko::test::eventually([&] { return !window_list("_NET_SUPPORTING_WM_CHECK").empty(); }))
      error_ = "openbox did not start";
  }
  ~Desktop() {
    if (display_) XCloseDisplay(display_);
  }

  const std::string& error() const { return error_; }
  platform::Environment env() const { return {{"DISPLAY", name_}}; }

  // The top-level window of the process.
  Window window_of(unsigned pid) {
    for (const Window w : window_list("_NET_CLIENT_LIST"))
      if (cardinal(w, "_NET_WM_PID") == pid) return w;
    return 0;
  }
  // A top-level window of the process on a desktop without a window manager.
  Window top_level_of(unsigned pid) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a{};
        if (cardinal(children[i], "_NET_WM_PID") == pid && XGetWindowAttributes(display_, children[i], &a) &&
            a.map_state == IsViewable)
          found = children[i];
      }
      if (children) XFree(children);
    }
    return found;
  }
  // Its place on the screen: x, y, width, height.
  std::optional<std::array<int, 4>> place(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, w, &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return std::array<int, 4>{x, y, a.width, a.height};
  }
  void minimise(Window w) {
    XIconifyWindow(display_, w, DefaultScreen(display_));
    XFlush(display_);
  }
  // The window manager has made it the active window: what it was asked for
  // the window (raised, shown, focused) is done.
  bool active(Window w) {
    const auto v = window_list("_NET_ACTIVE_WINDOW");
    return !v.empty() && v[0] == w;
  }
  bool minimised(Window w) {
    // WM_STATE's first field: 3 is IconicState.
    const auto state = property(w, "WM_STATE", XInternAtom(display_, "WM_STATE", False));
    return !state.empty() && state[0] == 3;
  }
  // Another program's window, shown on the desktop.
  Window open_other_window() {
    const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 300, 200, 0, 0, 0);
    XMapWindow(display_, w);
    XFlush(display_);
    return w;
  }
  // What a taskbar asks: the window manager brings the window in front and gives it the focus.
  void activate(Window w) {
    send(DefaultRootWindow(display_), w, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0, 0, 0},
         SubstructureRedirectMask | SubstructureNotifyMask);
  }
  // What `wmctrl -c` asks: the window manager closes it.
  void close_by_window_manager(Window w) {
    send(DefaultRootWindow(display_), w, "_NET_CLOSE_WINDOW", {CurrentTime, 2, 0, 0, 0},
         SubstructureRedirectMask | SubstructureNotifyMask);
  }
  // What a window manager sends to close a window.
  void delete_window(Window w) {
    send(w, w, "WM_PROTOCOLS",
         {static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False)), CurrentTime, 0, 0, 0}, NoEventMask);
  }

 private:
  std::vector<unsigned long> property(Window w, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1024, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
  }
  std::vector<Window> window_list(const char* name) {
    const auto v = property(DefaultRootWindow(display_), name, XA_WINDOW);
    return std::vector<Window>(v.begin(), v.end());
  }
  unsigned long cardinal(Window w, const char* name) {
    const auto v = property(w, name, XA_CARDINAL);
    return v.empty() ? 0 : v[0];
  }
  void send(Window to, Window about, const char* type, std::initializer_list<long> data, long mask) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = about;
    ev.xclient.message_type = XInternAtom(display_, type, False);
    ev.xclient.format = 32;
    int i = 0;
    for (const long d : data) ev.xclient.data.l[i++] = d;
    XSendEvent(display_, to, False, mask, &ev);
    XFlush(display_);
  }

  platform::Child server_, manager_;
  std::string name_, error_;
  Display* display_ = nullptr;
};
using NativeWindow = Window;
#else
// Wine's desktop: it minimises a window without a window manager.
class Desktop {
 public:
  const std::string& error() const { return error_; }
  platform::Environment env() const { return {}; }
  HWND window_of(unsigned pid) {
    struct Search {
      DWORD pid;
      HWND found;
    } s{pid, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<Search*>(p);
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          if (owner != s->pid || !IsWindowVisible(w)) return TRUE;
          s->found = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
  }
  bool active(HWND w) { return GetForegroundWindow() == w; }
  // As the taskbar does.
  void minimise(HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0); }
  bool minimised(HWND w) { return IsIconic(w) != 0; }
  // The taskbar's "Close window".
  void close_from_taskbar(HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }
  // What Alt+F4 and other programs send.
  void close_message(HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }

 private:
  std::string error_;
};
using NativeWindow = HWND;
#endif

TEST(AppHandOverProcesses, ACloseRefusedWhileMinimisedBringsTheWindowForward) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  Desktop desktop;
  ASSERT_EQ(desktop.error(), "");
  velko::test::TempDir media, appdata, probe_dir;
  const fs::path clip = velko::test::make_clip(media.path(), "clip.mp4");
  // ffprobe holds the handed-over file's import until the test lets it go.
  const fs::path probe = velko::test::stand_in_tool(probe_dir.path(), "fake-ffmpeg-relay",
                                                    platform::path_to_utf8(velko::test::ffprobe_exe()));
  velko::test::write_file(probe_dir.path() / "hold", "");
  const auto probe_started = [&] {
    for (const auto& e : fs::directory_iterator(probe_dir.path()))
      if (platform::path_to_utf8(e.path().filename()).rfind("started-", 0) == 0) return true;
    return false;
  };
  platform::Environment env = desktop.env();
  env.emplace_back("VELKO_TEST_WINDOW_CLOSE_MS", "0");
  env.emplace_back("VELKO_TEST_CLOSE_TRIGGER", platform::path_to_utf8(appdata.path() / "never"));
  env.emplace_back("VELKO_FFMPEG_DIR", platform::path_to_utf8(*velko::test::ffmpeg_dir()));
  env.emplace_back("VELKO_TEST_FFPROBE", platform::path_to_utf8(probe));

  velko::test::FirstInstance first(appdata.path(), env);
  const auto started = first.wait_line("first ");
  ASSERT_TRUE(started) << "the first instance did not start";
  const unsigned pid = static_cast<unsigned>(std::stoul(started->substr(6)));
  const auto out = velko::test::run_start(appdata.path(), {platform::to_os("--open"), clip.native()}, {}, env);
  ASSERT_EQ(out.status.code, 0) << out.err;
  ASSERT_TRUE(velko::test::eventually(probe_started)) << "the handed-over file was not being read";
  NativeWindow window{};
  ASSERT_TRUE(velko::test::eventually([&] { return (window = desktop.window_of(pid)) != NativeWindow{}; }));

  struct Close {
    const char* name;
    std::function<void()> send;
  };
  const Close closes[] = {
#ifndef _WIN32
      {"SIGTERM", [&] { ::kill(static_cast<pid_t>(pid), SIGTERM); }},
      {"the window manager's close", [&] { desktop.close_by_window_manager(window); }},
      {"WM_DELETE_WINDOW", [&] { desktop.delete_window(window); }},
#else
      {"the taskbar's close", [&] { desktop.close_from_taskbar(window); }},
      {"WM_CLOSE", [&] { desktop.close_message(window); }},
#endif
  };
  // A close may reach the window as two requests (its own and the program's
  // quit); each refused one is followed by a frame on the screen with the line.
  const auto seen = [&] {
    const auto lines = first.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("stay seen ", 0) == 0; });
  };
  for (const Close& close : closes) {
    SCOPED_TRACE(close.name);
    // As a user does, once the window is in front: minimising it while the
    // window manager still has its raising to do would race with that.
    ASSERT_TRUE(velko::test::eventually([&] { return desktop.active(window); })) << "the window is not in front";
    desktop.minimise(window);
    ASSERT_TRUE(velko::test::eventually([&] { return desktop.minimised(window); })) << "the window was not minimised";
    const auto before = seen();
    close.send();
    EXPECT_TRUE(velko::test::eventually([&] { return seen() > before; }))
        << "the refused close left the window minimised, its line unseen; the instance said:\n"
        << ::testing::PrintToString(first.lines());
    EXPECT_TRUE(velko::test::eventually([&] { return !desktop.minimised(window); }));
  }
  ASSERT_FALSE(first.child().wait_until(std::chrono::steady_clock::now())) << "closed with its file being read";
#ifndef _WIN32
  // The user puts another program in front and keeps closing Velko from
  // outside: the refused closes leave the other program in front.
  const Window other = desktop.open_other_window();
  ASSERT_TRUE(velko::test::eventually([&] {
    desktop.activate(other);
    return desktop.active(other);
  })) << "the other program's window did not come in front";
  int front_taken = 0;
  for (int i = 0; i < 50; ++i) {
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    std::this_thread::sleep_for(20ms);
    front_taken += desktop.active(window);
  }
  EXPECT_EQ(front_taken, 0) << "a refused close took the front from the program the user had put there";
  EXPECT_TRUE(desktop.active(other));
#else
  // The same with a window of the test's own, and closes by message.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_TRUE(other);
  ASSERT_TRUE(velko::test::eventually([&] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    SetForegroundWindow(other);
    return desktop.active(other);
  })) << "the other program's window did not come in front";
  int front_taken = 0;
  for (int i = 0; i < 50; ++i) {
    desktop.close_message(window);
    std::this_thread::sleep_for(20ms);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    front_taken += desktop.active(window);
  }
  EXPECT_EQ(front_taken, 0) << "a refused close took the front from the program the user had put there";
  DestroyWindow(other);
#endif

  // Once the file is read and shown, a close closes. Asked by a message, not
  // a signal: one that comes while the program ends would end it otherwise.
  fs::remove(probe_dir.path() / "hold");
  std::optional<platform::ExitStatus> end;
  for (int i = 0; i < 600 && !end; ++i) {
    std::end(closes)[-1].send();
    end = first.child().wait_until(std::chrono::steady_clock::now() + 100ms);
  }
  ASSERT_TRUE(end) << "the window never closed";
  EXPECT_EQ(end->code, 0);
  const auto lines = first.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "selected " + text::hex_lower("clip.mp4")), lines.end())
      << "the handed-over file was not shown";
}

#ifndef _WIN32
// The X server's screen as it keeps it in its file (Xvfb -fbdir), read in
// place: what a person sees, without asking the busy server.
class ScreenFile {
 public:
  explicit ScreenFile(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDONLY);
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
    size_ = static_cast<std::size_t>(st.st_size);
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<const unsigned char*>(p);
    header_ = field(0);
    width_ = field(16);
    height_ = field(20);
    line_ = field(48);
    pixels_ = header_ + field(76) * 12;
  }
  ~ScreenFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return data_ && width_ > 0 && field(44) == 32; }
  // 0xRRGGBB at a point of the screen.
  std::uint32_t at(int x, int y) const {
    if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= width_ || static_cast<std::uint32_t>(y) >= height_) return 0;
    const unsigned char* p = data_ + pixels_ + static_cast<std::size_t>(y) * line_ + static_cast<std::size_t>(x) * 4;
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  }

 private:
  std::uint32_t field(std::size_t at) const {
    return std::uint32_t{data_[at]} << 24 | std::uint32_t{data_[at + 1]} << 16 | std::uint32_t{data_[at + 2]} << 8 |
           data_[at + 3];
  }
  int fd_ = -1;
  std::size_t size_ = 0;
  const unsigned char* data_ = nullptr;
  std::uint32_t header_ = 0, width_ = 0, height_ = 0, line_ = 0, pixels_ = 0;
};

// A Join handed over while closes keep coming (SIGTERM every 20 ms from the
// moment the second start was answered): its window, read from the X
// server's screen, stays there for a second at least before the main window
// goes. The Join window dims the rest of the main window, its title bar among it.
TEST(AppHandOverProcesses, AHandedOverJoinIsOnTheScreenForASecondBeforeACloseEndsTheWindow) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  velko::test::TempDir media, appdata, fb;
  Desktop desktop(false, fb.path());
  ASSERT_EQ(desktop.error(), "");
  const ScreenFile screen(fb.path() / "Xvfb_screen0");
  ASSERT_TRUE(screen.ok()) << "the screen file cannot be read";
  const fs::path a = velko::test::make_clip(media.path(), "a.mp4");
  const fs::path b = velko::test::make_clip(media.path(), "b.mp4");
  platform::Environment env = desktop.env();
  env.emplace_back("VELKO_TEST_WINDOW_CLOSE_MS", "0");
  env.emplace_back("VELKO_TEST_CLOSE_TRIGGER", platform::path_to_utf8(appdata.path() / "never"));
  env.emplace_back("VELKO_FFMPEG_DIR", platform::path_to_utf8(*velko::test::ffmpeg_dir()));
  velko::test::FirstInstance first(appdata.path(), env);
  const auto started = first.wait_line("first ");
  ASSERT_TRUE(started) << "the first instance did not start";
  const unsigned pid = static_cast<unsigned>(std::stoul(started->substr(6)));
  Window window = 0;
  ASSERT_TRUE(velko::test::eventually([&] { return (window = desktop.top_level_of(pid)) != 0; }));
  const auto place = desktop.place(window);
  ASSERT_TRUE(place);
  // A point of the title bar with nothing drawn on it, as it looks undimmed.
  const int px = (*place)[0] + 130, py = (*place)[1] + 3;
  std::uint32_t plain = 0;
  ASSERT_TRUE(velko::test::eventually([&] { return (plain = screen.at(px, py)) != 0; })) << "the window is not drawn";

  const auto out = velko::test::run_start(appdata.path(), {platform::to_os("--join"), a.native(), b.native()}, {}, env);
  ASSERT_EQ(out.status.code, 0) << out.err;
  std::atomic<bool> closing{true};
  std::thread closer([&] {
    while (closing.load()) {
      ::kill(static_cast<pid_t>(pid), SIGTERM);
      std::this_thread::sleep_for(20ms);
    }
  });
  using Clock = std::chrono::steady_clock;
  bool dimmed = false, gone = false;
  Clock::time_point dimmed_at{}, gone_at{};
  const auto limit = Clock::now() + 60s;
  while (!gone && Clock::now() < limit) {
    const std::uint32_t c = screen.at(px, py);
    const auto now = Clock::now();
    if (c == 0) {
      gone = true;  // the black root: the window is gone
      gone_at = now;
    } else if (c != plain && !dimmed) {
      dimmed = true;
      dimmed_at = now;
    } else if (c == plain) {
      dimmed = false;
    }
    std::this_thread::sleep_for(500us);
  }
  closing = false;
  closer.join();
  ASSERT_TRUE(gone) << "the window never closed";
  ASSERT_TRUE(dimmed) << "the Join window was never on the screen";
  EXPECT_GE(gone_at - dimmed_at, 1s) << "the Join window was on the screen for "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(gone_at - dimmed_at).count()
                                     << " ms";
  EXPECT_TRUE(first.wait_end());
}
#endif

}  // namespace
}  // namespace velko::app::test
