#pragma once
// The system clipboard, reached through SDL: other programs paste from it while
// the window lives. Needs SDL's video subsystem.
#include <string_view>

#include "common/result.hpp"

namespace velko::app {

Status copy_to_clipboard(std::string_view text);

}  // namespace velko::app
