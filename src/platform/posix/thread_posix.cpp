/*
 * Starts detached POSIX threads that pass their start argument to run_started_thread, and sets or
 * reads the calling thread's name.
 */
#include <pthread.h>

#include "platform/os.hpp"
#include "platform/thread.hpp"

namespace velko::platform {

namespace {

void* thread_entry(void* start) {
  detail::run_started_thread(start);
  return nullptr;
}

}  // namespace

Status detail::start_system_thread(void* start) {
  pthread_t thread;
  // pthread_create returns its error instead of setting errno, so rc is the code reported.
  if (int rc = pthread_create(&thread, nullptr, thread_entry, start); rc != 0) return fail(os_error_text(rc));
  pthread_detach(thread);
  return {};
}

void set_current_thread_name(std::string_view name) {
  // Linux keeps at most 15 bytes of a thread's name.
  std::string n(name.substr(0, 15));
  pthread_setname_np(pthread_self(), n.c_str());
}

std::string current_thread_name() {
  char buf[64] = {};
  // A name that cannot be read is returned as empty.
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace velko::platform
