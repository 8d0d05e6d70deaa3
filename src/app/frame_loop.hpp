#pragma once
// The two steps of the main window's loop that the program and the whole-window
// tests share: routing one SDL event, and painting one frame of the hooks.
#include <filesystem>
#include <vector>

#include "app/frame.hpp"

union SDL_Event;
struct SDL_Window;

namespace velko::app {

// Hands one event to the toolkit, or collects a dropped file (taken once, by the
// next frame). False when the event asks the window to close.
bool route_window_event(SDL_Event& ev, SDL_Window* window, std::vector<std::filesystem::path>& dropped);

// One painted frame: the hooks run (twice when the first pass asks to be
// discarded), then the frame is drawn with OpenGL and shown.
void paint_window_frame(SDL_Window* window, FrameHooks& hooks, Frame& frame);

}  // namespace velko::app
