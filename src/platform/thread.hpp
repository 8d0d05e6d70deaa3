#pragma once
// Named worker threads that run detached and end by themselves.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velko::platform {

// Starts a detached thread with the default stack size that first names
// itself, then runs the body. The failure's detail is the OS error text.
Status start_detached_thread(std::string_view name, std::function<void()> body);
// The same for a thread that may rightly outlive its work, such as the reader
// of a pipe that some other process still holds: it is not counted, so the
// waits below (and the program's exit) never wait for it.
Status start_uncounted_thread(std::string_view name, std::function<void()> body);

// Waits until no detached thread of that name (of any name when empty) runs,
// or the bound has passed; true when none runs. A thread counts until its body
// and everything the body held are gone.
bool wait_for_detached_threads(std::string_view name, std::chrono::milliseconds bound);

namespace detail {
// The system half of the starts above: a thread that runs
// run_started_thread(start) and is let go at once. The failure's detail is the
// OS error text.
Status start_system_thread(void* start);
void run_started_thread(void* start);
}  // namespace detail

// Names the calling thread for debuggers and system tools; best effort.
void set_current_thread_name(std::string_view name);
// The calling thread's name, empty when the system cannot tell.
std::string current_thread_name();

}  // namespace velko::platform
