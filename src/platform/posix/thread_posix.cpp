#include <pthread.h>

#include <memory>
#include <utility>

#include "platform/os.hpp"
#include "platform/thread.hpp"

namespace velko::platform {

namespace {

struct Start {
  std::string name;
  std::function<void()> body;
  bool counted;
};

void* thread_entry(void* p) {
  std::unique_ptr<Start> start(static_cast<Start*>(p));
  set_current_thread_name(start->name);
  const std::string name = std::move(start->name);
  const bool counted = start->counted;
  {
    auto body = std::move(start->body);
    start.reset();
    body();
  }
  if (counted) detail::detached_thread_ended(name);
  return nullptr;
}

Status start_thread(std::string_view name, std::function<void()> body, bool counted) {
  auto start = std::make_unique<Start>(Start{std::string(name), std::move(body), counted});
  if (counted) detail::detached_thread_starting(name);
  pthread_t thread;
  int rc = pthread_create(&thread, nullptr, thread_entry, start.get());
  if (rc != 0) {
    if (counted) detail::detached_thread_ended(name);
    return fail(os_error_text(rc));
  }
  start.release();
  pthread_detach(thread);
  return {};
}

}  // namespace

Status start_detached_thread(std::string_view name, std::function<void()> body) {
  return start_thread(name, std::move(body), true);
}

Status start_uncounted_thread(std::string_view name, std::function<void()> body) {
  return start_thread(name, std::move(body), false);
}

void set_current_thread_name(std::string_view name) {
  // Linux keeps at most 15 bytes of a thread's name.
  std::string n(name.substr(0, 15));
  pthread_setname_np(pthread_self(), n.c_str());
}

std::string current_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace velko::platform
