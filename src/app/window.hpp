#pragma once
#include "app/frame.hpp"

namespace velko::app {

// Main window geometry, in points.
inline constexpr int kWindowWidthPt = 1040, kWindowHeightPt = 700;
inline constexpr int kWindowMinWidthPt = 560, kWindowMinHeightPt = 500;

// Opens the borderless main window "Velko", builds the application object with
// `create` and runs the frame loop until the window closes. The exit code.
int run_main_window(const AppCreator& create);

// Pixels per point of a display from its DPI, in steps of a quarter.
float scale_from_dpi(float dpi);

}  // namespace velko::app
