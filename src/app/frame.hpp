#pragma once
// What the frame loop gives the application object each frame, and the hooks it calls.
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/repaint.hpp"
#include "common/result.hpp"
#include "ui/title_bar.hpp"

struct SDL_Window;

namespace velko::app {

// The main window's commands, for the title bar and the launch hand-over.
class MainWindow : public ui::WindowControls {
 public:
  // Make visible and leave the minimised state; nothing for a window on the screen.
  virtual void unminimise() = 0;
  // unminimise, then come in front of other programs' windows and take the keyboard focus.
  virtual void bring_to_front() = 0;
  // Takes the window off the screen, as at exit while export jobs end.
  virtual void hide() = 0;
  virtual SDL_Window* native() const = 0;
};

struct Frame {
  Frame(MainWindow& w, const Repaint& r, std::vector<std::filesystem::path> dropped)
      : window(w), repaint(r), dropped_files(std::move(dropped)) {}

  MainWindow& window;
  const Repaint& repaint;
  // Files dropped on the window since the last frame; taken once.
  std::vector<std::filesystem::path> dropped_files;
  // False on a frame that is not painted (the window is hidden or minimised).
  bool painted = true;

  // Asks the loop to throw this pass's layout away and run both hooks again.
  void discard(std::string_view reason) {
    discard_reason = std::string(reason);
    discard_requested = true;
  }
  bool discard_requested = false;
  std::string discard_reason;
};

// The application object's hooks, called on the main thread.
class FrameHooks {
 public:
  virtual ~FrameHooks() = default;
  // Every frame, painted or not.
  virtual void logic(Frame& frame) = 0;
  // Painted frames only, after the logic.
  virtual void ui(Frame& frame) = 0;
  // A painted frame has been handed to the screen, its layout still at hand:
  // what of its drawing is in sight inside the window (ui::in_sight_in_window) shows
  // from now on, as far as the system shows the window.
  virtual void presented() {}
  // The window is asked to close (its close button, Alt+F4, the system): true
  // lets it close now; false keeps it open for what must be done first.
  virtual bool agree_to_close() { return true; }
  // Once, when the window closes.
  virtual void on_exit() {}
  virtual ImVec4 clear_color() const = 0;
};

struct CreationContext {
  MainWindow& window;
  Repaint repaint;
};

// Builds the application object once the window and the toolkit exist; its failure
// ends the program with that text.
using AppCreator = std::function<Result<std::unique_ptr<FrameHooks>>(CreationContext&)>;

}  // namespace velko::app
