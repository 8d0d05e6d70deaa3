#pragma once
// What the process entry needs of the system: its arguments as OS strings, a
// message box without an owner window, and leave to take the foreground.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/os.hpp"

namespace velko::platform {

// The arguments after the program path, exactly as the system passed them
// (on Windows read from the UTF-16 command line, unpaired surrogates kept).
std::vector<OsString> process_arguments(int argc, char** argv);

// A modal box captioned "Velko" with an OK button; the error or the information icon.
void message_box(std::string_view utf8_text, bool is_error);

// Lets that process bring its window to the front (a second start calls it for the first).
void allow_set_foreground(std::uint32_t pid);

}  // namespace velko::platform
