// Velko's process entry: reads the command line, then runs the Explorer
// command, hands the request to the running instance or opens the window.
#include <SDL.h>

#include "main/run.hpp"

int main(int argc, char** argv) {
  velko::entry::parse_args(argc, argv);
  return 0;
}
