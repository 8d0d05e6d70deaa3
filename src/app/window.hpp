#pragma once
#include <span>

#include "app/frame.hpp"

namespace velko::app {

// Main window geometry, in points.
inline constexpr int kWindowWidthPt = 1040, kWindowHeightPt = 700;
inline constexpr int kWindowMinWidthPt = 560, kWindowMinHeightPt = 500;

// The main window's controls as the title bar and the App use them.
class SdlMainWindow final : public MainWindow {
 public:
  explicit SdlMainWindow(SDL_Window* w) : w_(w) {}

  std::optional<bool> maximized() const override;
  void minimize() override;
  void set_maximized(bool on) override;
  void close() override { close_requested_ = true; }
  void unminimise() override;
  void bring_to_front() override;
  void hide() override;
  SDL_Window* native() const override { return w_; }

  bool close_requested() const { return close_requested_; }
  // A close that was asked for and refused: the window stays.
  void keep_open() { close_requested_ = false; }

 private:
  SDL_Window* w_;
  bool close_requested_ = false;
};

// Opens the borderless main window "Velko" with the icon (ui::kWindowIconSide²
// RGBA pixels; none when empty), builds the application object with `create`
// and runs the frame loop until the window closes. The exit code.
int run_main_window(const AppCreator& create, std::span<const unsigned char> icon_rgba = {});

// Gives the window the icon of side × side RGBA pixels. False when SDL refused it.
bool set_window_icon(SDL_Window* window, std::span<const unsigned char> rgba, int side);

// Pixels per point of a display from its DPI, in steps of a quarter.
float scale_from_dpi(float dpi);

}  // namespace velko::app
