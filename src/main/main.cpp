// Velko's process entry: opens the main window and runs the frame loop.
#include <SDL.h>

#include "app/app.hpp"
#include "app/window.hpp"

int main(int, char**) { return velko::app::run_main_window(velko::app::make_app_creator(nullptr, std::nullopt)); }
