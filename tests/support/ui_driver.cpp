#include "support/ui_driver.hpp"

#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <utility>

#include "app/frame_loop.hpp"
#include "app/repaint_sdl.hpp"
#include "app/window.hpp"
#include "platform/os.hpp"
#include "support/app_window.hpp"
#include "support/gate.hpp"
#include "ui/aim.hpp"
#include "ui/icons.hpp"
#include "ui/style.hpp"

namespace velko::test {

namespace {

// A whole-window test that hangs (a call blocked in the window system or the
// OpenGL driver) ends saying which test and where each thread stood, before the
// runner's limit would end it silently. The limit comes from the test's entry.
class HangGuard : public ::testing::EmptyTestEventListener {
 public:
  explicit HangGuard(std::chrono::seconds limit) : limit_(limit) {}
  void OnTestStart(const ::testing::TestInfo& test) override {
    dog_.emplace(limit_, std::string(test.test_suite_name()) + "." + test.name());
  }
  void OnTestEnd(const ::testing::TestInfo&) override { dog_.reset(); }

 private:
  std::chrono::seconds limit_;
  std::optional<Watchdog> dog_;
};

[[maybe_unused]] const bool hang_guard_installed = [] {
  const char* s = std::getenv("VELKO_TEST_HANG_SECONDS");
  if (s && std::atoi(s) > 0)
    ::testing::UnitTest::GetInstance()->listeners().Append(new HangGuard(std::chrono::seconds(std::atoi(s))));
  return true;
}();

}  // namespace

// The program's window, with every command the App gives it written down: a
// display without a window manager does not minimise or maximise, so the call
// itself is the effect a test can see.
class UiDriver::RecordingWindow final : public app::MainWindow {
 public:
  explicit RecordingWindow(SDL_Window* w) : sdl_(w) {}
  std::optional<bool> maximized() const override { return sdl_.maximized(); }
  void minimize() override {
    calls.emplace_back("minimize");
    sdl_.minimize();
  }
  void set_maximized(bool on) override {
    calls.emplace_back(on ? "maximize" : "restore");
    sdl_.set_maximized(on);
  }
  void close() override {
    calls.emplace_back("close");
    sdl_.close();
  }
  void unminimise() override {
    calls.emplace_back("unminimise");
    if (!off_screen) sdl_.unminimise();
  }
  void bring_to_front() override {
    calls.emplace_back("bring_to_front");
    if (!off_screen) sdl_.bring_to_front();
  }
  void hide() override {
    calls.emplace_back("hide");
    sdl_.hide();
  }
  SDL_Window* native() const override { return sdl_.native(); }
  bool close_requested() const { return sdl_.close_requested(); }
  void keep_open() { sdl_.keep_open(); }
  bool off_screen = false;  // UiDriver::keep_off_screen

  std::vector<std::string> calls;

 private:
  app::SdlMainWindow sdl_;
};

UiDriver::UiDriver(const MakeHooks& make, int width, int height) {
  open(width, height);
  if (!window_) return;
  app::CreationContext ctx{*main_window_, repaint_};
  hooks_ = make(ctx);
  if (!hooks_ && error_.empty()) error_ = "the hooks were not built";
  if (hooks_) settle();  // the first frames, as the program paints them after opening
}

UiDriver::UiDriver(app::AppDeps deps, std::optional<launch::LaunchRequest> initial, int width, int height) {
  open(width, height);
  if (!window_) return;
  app::CreationContext ctx{*main_window_, repaint_};
  auto made = std::make_unique<app::App>(ctx, nullptr, std::move(initial), std::move(deps));
  app_ = made.get();
  hooks_ = std::move(made);
  settle();
}

void UiDriver::open(int width, int height) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
      error_ = std::string("SDL: ") + SDL_GetError();
      return;
    }
    owns_sdl_ = true;
  }
  if (!app::init_repaint_events()) {
    error_ = std::string("SDL: ") + SDL_GetError();
    return;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  ui::set_pixels_per_point(1.0f);
  window_ = SDL_CreateWindow("Velko", 0, 0, width, height,
                             SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window_) {
    error_ = std::string("SDL: ") + SDL_GetError();
    return;
  }
  gl_ = SDL_GL_CreateContext(window_);
  if (!gl_) {
    error_ = std::string("OpenGL: ") + SDL_GetError();
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    return;
  }
  SDL_GL_MakeCurrent(window_, gl_);
  SDL_GL_SetSwapInterval(0);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui_ImplSDL2_InitForOpenGL(window_, gl_);
  ImGui_ImplOpenGL3_Init("#version 130");
  ui::reset_aim_guard();
  // The system's pointer may still rest where the display's last test left
  // it, over this window, where the hint or hover it brings would make the
  // test's outcome hang on what ran before: it goes off the window first.
  // Where it cannot (a window as large as the screen), the program sees it
  // there, and so must the driver, or a click on a control that appears
  // under it comes sooner than a user's could.
  {
    int wx = 0, wy = 0, gx = 0, gy = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window_, &wx, &wy);
    SDL_GetWindowSize(window_, &w, &h);
    SDL_WarpMouseInWindow(window_, w + 40, h + 40);
    SDL_GetGlobalMouseState(&gx, &gy);
    if (gx >= wx && gy >= wy && gx < wx + w && gy < wy + h)
      pointer_ = ImVec2(static_cast<float>(gx - wx), static_cast<float>(gy - wy));
  }
  main_window_ = std::make_unique<RecordingWindow>(window_);
  repaint_ = app::make_sdl_repaint();
  SDL_RaiseWindow(window_);
}

UiDriver::~UiDriver() {
  if (hooks_) {
    hooks_->on_exit();
    hooks_.reset();
  }
  // As the window does: workers still ending must not reach SDL once it quits.
  if (owns_sdl_) app::stop_repaint_events();
  if (!window_) {
    if (owns_sdl_) SDL_Quit();
    return;
  }
  ui::clear_icon_cache();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl_);
  SDL_DestroyWindow(window_);
  if (owns_sdl_) SDL_Quit();
}

bool UiDriver::frame() {
  if (!hooks_ || closed_) return false;
  SDL_Event ev;
  while (SDL_PollEvent(&ev) == 1)
    if (!app::route_window_event(ev, window_, dropped_, clock_) && hooks_->agree_to_close()) closed_ = true;
  if (ui::fonts_need_rebuild()) {
    ui::rebuild_fonts();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  app::Frame f{*main_window_, repaint_, std::move(dropped_)};
  dropped_.clear();
  clock_ += kFrameTime;
  loop_clock()->advance(kFrameTime);
  // As the program's loop: a hidden or minimised window runs only the logic.
  if (SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) {
    f.painted = false;
    hooks_->logic(f);
    pacer_.not_painted();
  } else {
    pacer_.painted(app::paint_window_frame(window_, *hooks_, f, clock_), clock_);
    unsettled_ = f.discard_requested;
    nodes_ = ui::access_nodes();
    focus_rect_.reset();
    if (const ImGuiContext& g = *GImGui; g.NavWindow && g.NavId != 0 && !g.NavDisableHighlight)
      focus_rect_ = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]);
    ++frames_;
  }
  if (main_window_->close_requested()) {
    if (hooks_->agree_to_close())
      closed_ = true;
    else
      main_window_->keep_open();
  }
  return !closed_;
}

void UiDriver::settle() {
  // What the program's loop does after a wake-up: it paints while its own
  // decision asks for a frame at once, and stops where it would sleep.
  // A view that asks for a frame at once on every frame would keep the
  // program painting as fast as it can: that is a fault of the view.
  pacer_.event(clock_);
  for (int n = 0; !closed_ && (pacer_.wants_frame() || app::idle_timeout_ms() == 0); ++n) {
    if (n == kSettleFrameLimit) {
      ADD_FAILURE() << "the window never lets its loop sleep; widgets shown:\n" << describe();
      return;
    }
    if (!frame()) break;
  }
}

bool UiDriver::frames_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "the window did not reach the awaited state; widgets shown:\n" << describe();
      return false;
    }
    if (!frame()) return done();
    // As the program's loop: at once while it wants a frame, otherwise asleep
    // until an event (a worker's repaint among them), so the waiting leaves
    // the processor to the work it waits for. The short bound catches a state
    // the program is not told of, such as a file another process writes.
    const int timeout = pacer_.wants_frame() ? 0 : app::idle_timeout_ms();
    if (timeout != 0) SDL_WaitEventTimeout(nullptr, timeout < 0 ? kPollMs : std::min(timeout, kPollMs));
  }
  // What woke the program for the awaited state is painted as it paints any wake-up.
  settle();
  return true;
}

void UiDriver::push(SDL_Event ev) {
  if (SDL_PushEvent(&ev) < 0) ADD_FAILURE() << "SDL_PushEvent: " << SDL_GetError();
}

void UiDriver::move_to(ImVec2 p) {
  pointer_ = p;
  const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
  // The toolkit's SDL layer reads the system pointer while the window has the
  // focus, so the real pointer goes there too.
  SDL_WarpMouseInWindow(window_, x, y);
  SDL_Event ev{};
  ev.type = SDL_MOUSEMOTION;
  ev.motion.windowID = SDL_GetWindowID(window_);
  ev.motion.x = x;
  ev.motion.y = y;
  push(ev);
  settle();
}

void UiDriver::keep_off_screen() {
  main_window_->off_screen = true;
  SDL_HideWindow(window_);
  SDL_PumpEvents();
}

void UiDriver::wait(std::chrono::milliseconds span) {
  clock_ += span;
  loop_clock()->advance(span);
}

void UiDriver::press_release(ImVec2 p, Uint8 button, Uint8 clicks, bool together) {
  SDL_Event ev{};
  ev.type = SDL_MOUSEBUTTONDOWN;
  ev.button.windowID = SDL_GetWindowID(window_);
  ev.button.button = button;
  ev.button.state = SDL_PRESSED;
  ev.button.clicks = clicks;
  ev.button.x = static_cast<int>(p.x);
  ev.button.y = static_cast<int>(p.y);
  push(ev);
  if (!together) settle();
  ev.type = SDL_MOUSEBUTTONUP;
  ev.button.state = SDL_RELEASED;
  push(ev);
  settle();
}

void UiDriver::click_at(ImVec2 p, Uint8 button) {
  // A user reacts to what the window shows before pressing: one whose pointer
  // already rests on the control takes the moment the window asks of them.
  const bool rests = pointer_ && std::hypot(p.x - pointer_->x, p.y - pointer_->y) <= ui::AimGuard::kRestRadius;
  move_to(p);
  if (rests) wait(ui::AimGuard::kSettle);
  press_release(p, button, 1);
}

void UiDriver::quick_click_at(ImVec2 p) {
  if (pointer_ && std::hypot(p.x - pointer_->x, p.y - pointer_->y) <= ui::AimGuard::kRestRadius)
    wait(ui::AimGuard::kSettle);
  else
    move_to(p);
  press_release(p, SDL_BUTTON_LEFT, 1, true);
}

void UiDriver::click_at_once(ImVec2 p) {
  move_to(p);
  press_release(p, SDL_BUTTON_LEFT, 1);
}

void UiDriver::double_click_at(ImVec2 p, const std::function<void()>& between) {
  move_to(p);
  press_release(p, SDL_BUTTON_LEFT, 1);
  if (between) between();
  press_release(p, SDL_BUTTON_LEFT, 2);
}

void UiDriver::wheel(ImVec2 p, int notches) {
  move_to(p);
  SDL_Event ev{};
  ev.type = SDL_MOUSEWHEEL;
  ev.wheel.windowID = SDL_GetWindowID(window_);
  ev.wheel.y = notches;
  ev.wheel.preciseY = static_cast<float>(notches);
  ev.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  push(ev);
  settle();
}

void UiDriver::key(SDL_Keycode key, Uint16 mods) {
  // As a keyboard does it: the modifiers go down first and up last, each event
  // carrying the modifiers held at that moment.
  static constexpr std::pair<Uint16, SDL_Keycode> kModifierKeys[] = {
      {KMOD_CTRL, SDLK_LCTRL}, {KMOD_SHIFT, SDLK_LSHIFT}, {KMOD_ALT, SDLK_LALT}};
  auto event = [&](SDL_Keycode k, bool down, Uint16 held) {
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.windowID = SDL_GetWindowID(window_);
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.sym = k;
    ev.key.keysym.scancode = SDL_GetScancodeFromKey(k);
    ev.key.keysym.mod = held;
    push(ev);
  };
  Uint16 held = KMOD_NONE;
  for (const auto& [mod, k] : kModifierKeys)
    if (mods & mod) event(k, true, held = static_cast<Uint16>(held | (mods & mod)));
  event(key, true, held);
  // A tap: the key is up again after the frame that takes the press. Held over
  // the settling frames it would repeat (Tab, the arrows, Backspace) once a
  // loaded machine stretches them past the toolkit's repeat delay.
  frame();
  event(key, false, held);
  for (const auto& [mod, k] : kModifierKeys)
    if (mods & mod) event(k, false, held = static_cast<Uint16>(held & ~(mods & mod)));
  settle();
}

void UiDriver::type_text(std::string_view utf8) {
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  ev.text.windowID = SDL_GetWindowID(window_);
  const std::size_t n = std::min(utf8.size(), sizeof ev.text.text - 1);
  std::memcpy(ev.text.text, utf8.data(), n);
  push(ev);
  settle();
}

void UiDriver::drop_files(const std::vector<std::filesystem::path>& paths) {
  for (const auto& p : paths) {
    SDL_Event ev{};
    ev.type = SDL_DROPFILE;
    ev.drop.windowID = SDL_GetWindowID(window_);
    ev.drop.file = SDL_strdup(platform::path_to_utf8(p).c_str());
    push(ev);
  }
  settle();
}

const std::vector<ui::AccessNode>& UiDriver::nodes() const { return nodes_; }

const std::vector<std::string>& UiDriver::window_calls() const { return main_window_->calls; }

std::optional<ui::AccessNode> UiDriver::find(std::string_view label, std::optional<ui::AccessRole> role) const {
  for (const auto& n : nodes_)
    if (n.label == label && (!role || n.role == *role)) return n;
  return std::nullopt;
}

std::vector<ui::AccessNode> UiDriver::find_all(std::string_view label) const {
  std::vector<ui::AccessNode> out;
  for (const auto& n : nodes_)
    if (n.label == label) out.push_back(n);
  return out;
}

ImVec2 UiDriver::centre_of(std::string_view label, int index) const {
  const auto all = find_all(label);
  const auto n = static_cast<int>(all.size());
  const int i = index < 0 ? n + index : index;
  if (i < 0 || i >= n) {
    ADD_FAILURE() << "no widget " << index << " of " << n << " labelled " << label << "; shown:\n" << describe();
    return ImVec2(-100, -100);
  }
  return centre(all[static_cast<std::size_t>(i)]);
}

std::optional<ui::AccessNode> UiDriver::find_containing(std::string_view text) const {
  for (const auto& n : nodes_)
    if (n.label.find(text) != std::string::npos) return n;
  return std::nullopt;
}

bool UiDriver::click(std::string_view label, std::optional<ui::AccessRole> role) {
  const auto n = find(label, role);
  if (!n) return false;
  click_at(centre(*n));
  return true;
}

std::optional<ui::AccessNode> UiDriver::focused() const {
  if (!focus_rect_) return std::nullopt;
  // The node drawn where the focused item is; the toolkit knows items only by id.
  const auto close_to = [](float a, float b) { return std::abs(a - b) <= 1.0f; };
  for (const auto& n : nodes_)
    if (close_to(n.min.x, focus_rect_->Min.x) && close_to(n.min.y, focus_rect_->Min.y) && close_to(n.max.x, focus_rect_->Max.x) &&
        close_to(n.max.y, focus_rect_->Max.y))
      return n;
  ui::AccessNode unknown(ui::AccessRole::Label, "?");
  unknown.min = focus_rect_->Min;
  unknown.max = focus_rect_->Max;
  return unknown;
}

std::optional<ImRect> UiDriver::drawn_rect(std::string_view window_id) const {
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data) return std::nullopt;
  for (ImGuiWindow* w : GImGui->Windows) {
    // A child area is named "<parent>/<id>_<hash>".
    const std::string_view name(w->Name);
    const std::size_t slash = name.rfind('/');
    const std::string_view own = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (own != window_id && !(own.size() > window_id.size() && own.substr(0, window_id.size()) == window_id &&
                              own[window_id.size()] == '_'))
      continue;
    if (!w->Active || w->Hidden) continue;
    for (const ImDrawList* list : data->CmdLists)
      if (list == w->DrawList) return w->Rect();
  }
  return std::nullopt;
}

std::string UiDriver::describe() const {
  std::ostringstream out;
  for (const auto& n : nodes_)
    out << "  [" << static_cast<int>(n.role) << "] " << n.label << (n.enabled ? "" : " (disabled)") << " @ "
        << n.min.x << "," << n.min.y << "–" << n.max.x << "," << n.max.y << "\n";
  return out.str();
}

}  // namespace velko::test
