#pragma once
// Named worker threads that run detached and end by themselves.
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velko::platform {

// Starts a detached thread with the default stack size that first names
// itself, then runs the body. The failure's detail is the OS error text.
Status start_detached_thread(std::string_view name, std::function<void()> body);

// Names the calling thread for debuggers and system tools; best effort.
void set_current_thread_name(std::string_view name);
// The calling thread's name, empty when the system cannot tell.
std::string current_thread_name();

}  // namespace velko::platform
