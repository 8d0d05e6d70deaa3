#pragma once
#include <cstdint>
#include <optional>
#include <vector>

struct SDL_Window;

namespace velko::app {

struct WindowIcon {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // row by row; empty where the system does not give the pixels
};
// The window's big icon as the window system holds it; nothing when it has none.
std::optional<WindowIcon> window_icon_of(SDL_Window* window);

}  // namespace velko::app
