#pragma once
// A real main window for whole-window UI tests: SDL, OpenGL and the toolkit as
// the program opens them, running the hooks (usually an App) one frame at a
// time, driven by synthetic SDL input. Widgets are found through the
// accessible descriptions of the last painted frame.
//
//   velko::test::UiDriver ui(app_deps);          // or UiDriver(make_hooks)
//   ASSERT_TRUE(ui.ok()) << ui.error();
//   ui.drop_files({clip});                       // SDL_DROPFILE, as from Explorer
//   ASSERT_TRUE(ui.frames_until([&] { return ui.app().library.size() == 1; }));
//   ASSERT_TRUE(ui.click("Добавить файлы"));    // the centre of the described widget
//   ui.key(SDLK_ESCAPE);
//
// Needs an X display (Xvfb) on Linux; under Wine the Windows build opens a
// Wine window. The pointer of the display is moved: the suites that use it get
// a display of their own from scripts/test.sh's pool (support/on_display.sh),
// or run alone (RUN_SERIAL) without one.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/frame.hpp"
#include "app/frame_loop.hpp"
#include "ui/widgets.hpp"

namespace velko::test {

class UiDriver {
 public:
  using MakeHooks = std::function<std::unique_ptr<app::FrameHooks>(app::CreationContext&)>;

  // Opens a width × height window (1 pixel per point) and builds the hooks in it.
  explicit UiDriver(const MakeHooks& make, int width = 1040, int height = 700);
  // The same with an App built from these dependencies; no pipe server.
  explicit UiDriver(app::AppDeps deps, std::optional<launch::LaunchRequest> initial = std::nullopt,
                    int width = 1040, int height = 700);
  ~UiDriver();
  UiDriver(const UiDriver&) = delete;
  UiDriver& operator=(const UiDriver&) = delete;

  bool ok() const { return hooks_ != nullptr; }
  const std::string& error() const { return error_; }
  app::FrameHooks& hooks() { return *hooks_; }
  // The hooks as an App (built by the second constructor).
  app::App& app() { return *app_; }
  SDL_Window* window() const { return window_; }
  // The commands given to the window, in order: "minimize", "maximize",
  // "restore", "close", "unminimise", "bring_to_front", "hide".
  const std::vector<std::string>& window_calls() const;
  // The window asked to close (its close button, Alt+F4).
  bool closed() const { return closed_; }
  // The number of painted frames so far.
  int frame_count() const { return frames_; }
  // The last frame's second pass still asked to be discarded: its layout did not settle.
  bool unsettled() const { return unsettled_; }

  // Takes the pending events and paints one frame (a hidden or minimised
  // window only runs the hooks' logic, as in the program). False once the
  // window asked to close.
  // Only for what one frame shows (a layout right after a resize) or a window held
  // on screen for a picture: input, drops and frames_until paint on their own.
  bool frame();
  // Paints as the program would after a wake-up: while its loop's own decision
  // asks for another frame at once, and no more. Each input call ends with it,
  // so a view that needs a further event to settle shows unsettled.
  void settle();
  // Paints frames until `done` holds, then settles as after any wake-up; false
  // (with a message for the test) when it did not within `limit` — that only
  // catches a hang. For background work (a worker, a probe, a fake upload).
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30));

  // --- Input (each call paints what the program paints on its own after it) ---
  void move_to(ImVec2 p);
  // A click as a user gives it: when the pointer already rests at p, after the
  // moment a user takes to see what the window shows there (ui/aim.hpp).
  void click_at(ImVec2 p, Uint8 button = SDL_BUTTON_LEFT);
  // A click at once, as one meant for what was there a moment ago.
  void click_at_once(ImVec2 p);
  // A click whose press and release reach the window together, as they do
  // from a quick tap while it is busy or from a tool: the toolkit takes them
  // over two frames after one wake-up. A pointer already resting at p stays
  // there without moving (after the moment a user takes to look).
  void quick_click_at(ImVec2 p);
  // Two clicks at p that the system counts as a double click; `between` runs
  // after the first (the window settles after each, as after any input).
  void double_click_at(ImVec2 p, const std::function<void()>& between = {});
  // The window goes off the screen and stays there, as on another desktop:
  // it paints nothing, and the program's requests to bring it back are
  // recorded but come to nothing.
  void keep_off_screen();
  // Time passes with no input, as when the user rests: the loop's clock moves
  // on without a frame (a repaint would paint one).
  void wait(std::chrono::milliseconds span);
  void key(SDL_Keycode key, Uint16 mods = KMOD_NONE);
  // The mouse wheel turned by this many notches with the pointer at p; a
  // negative number scrolls down, as a wheel turned towards the user does.
  void wheel(ImVec2 p, int notches);
  void type_text(std::string_view utf8);
  // Files dropped on the window, as SDL reports a drop from the file manager.
  void drop_files(const std::vector<std::filesystem::path>& paths);

  // --- Widgets of the last painted frame ---
  const std::vector<ui::AccessNode>& nodes() const;
  // The first widget with exactly this label (and role, when given).
  std::optional<ui::AccessNode> find(std::string_view label, std::optional<ui::AccessRole> role = {}) const;
  // Every widget with exactly this label, in drawing order.
  std::vector<ui::AccessNode> find_all(std::string_view label) const;
  // The centre of the index-th of them (from the end when negative). None
  // there fails the test and gives a point off the window, so that a test
  // that goes on after a failed step clicks nothing rather than crash.
  ImVec2 centre_of(std::string_view label, int index) const;
  // The first widget whose label contains the text.
  std::optional<ui::AccessNode> find_containing(std::string_view text) const;
  bool has(std::string_view label) const { return find(label).has_value(); }
  // Clicks the centre of the widget with this label; false when none is shown.
  bool click(std::string_view label, std::optional<ui::AccessRole> role = {});
  // The widget that holds the keyboard focus in the last frame, shown as such
  // (after Tab or an arrow key), or nothing.
  std::optional<ui::AccessNode> focused() const;
  // All labels of the last frame, one a line, for failure messages.
  std::string describe() const;
  // Where the window or child area with this id was on the screen in the last
  // frame; nothing when it was not drawn there, as while the toolkit lays out
  // a window that has just opened unseen to measure it.
  std::optional<ImRect> drawn_rect(std::string_view window_id) const;
  bool drawn(std::string_view window_id) const { return drawn_rect(window_id).has_value(); }

  // The loop's clock moves one display refresh per painted frame: how long a
  // view takes to settle is counted in frames, whatever the machine's load.
  static constexpr std::chrono::milliseconds kFrameTime{16};

 private:
  void open(int width, int height);
  void push(SDL_Event ev);
  void press_release(ImVec2 p, Uint8 button, Uint8 clicks, bool together = false);

  SDL_Window* window_ = nullptr;
  void* gl_ = nullptr;
  class RecordingWindow;
  std::unique_ptr<RecordingWindow> main_window_;
  Repaint repaint_;
  std::unique_ptr<app::FrameHooks> hooks_;
  app::PaintPacer pacer_;
  static constexpr int kPollMs = 20;  // the longest a wait for a state sleeps between frames
  app::PaintPacer::Clock::time_point clock_{};
  // Far more frames than any settling takes.
  static constexpr int kSettleFrameLimit = 2000;
  app::App* app_ = nullptr;
  std::vector<std::filesystem::path> dropped_;
  std::optional<ImVec2> pointer_;  // where move_to left it
  std::vector<ui::AccessNode> nodes_;
  std::optional<ImRect> focus_rect_;  // the keyboard focus of the last frame
  std::string error_;
  int frames_ = 0;
  bool closed_ = false;
  bool unsettled_ = false;
  bool owns_sdl_ = false;
};

// The widget's centre.
inline ImVec2 centre(const ui::AccessNode& n) { return ImVec2((n.min.x + n.max.x) * 0.5f, (n.min.y + n.max.y) * 0.5f); }

}  // namespace velko::test
