#pragma once

namespace velko::app {

// Opens the main window and runs the frame loop until it closes; the exit code.
int run_main_window();

}  // namespace velko::app
