// Velko's process entry: opens the main window and runs the frame loop.
#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/window.hpp"

int main(int, char**) { return velko::app::run_main_window(); }
