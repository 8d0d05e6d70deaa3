#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/thread.hpp"

namespace velko::platform {

namespace {

// The detached threads still running, by name. Never destroyed: a thread may
// end while the process runs its exit-time destructors.
struct Running {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, int, std::less<>> by_name;
  int total = 0;
};
Running& running() {
  static Running* r = new Running;
  return *r;
}

void detached_thread_starting(std::string_view name) {
  Running& r = running();
  std::lock_guard lk(r.m);
  ++r.by_name[std::string(name)];
  ++r.total;
}

void detached_thread_ended(std::string_view name) {
  Running& r = running();
  {
    std::lock_guard lk(r.m);
    auto it = r.by_name.find(name);
    if (it != r.by_name.end() && --it->second == 0) r.by_name.erase(it);
    --r.total;
  }
  r.cv.notify_all();
}

// What a new thread runs and how it is counted, handed to it by the system half.
struct ThreadStart {
  std::string name;
  std::function<void()> body;
  bool counted;
};

Status start_thread(std::string_view name, std::function<void()> body, bool counted) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::string(name), std::move(body), counted});
  if (counted) detached_thread_starting(name);
  if (Status started = detail::start_system_thread(start.get()); !started) {
    if (counted) detached_thread_ended(name);
    return started;
  }
  start.release();  // the thread owns it now
  return {};
}

}  // namespace

void detail::run_started_thread(void* p) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(p));
  set_current_thread_name(start->name);
  const std::string name = std::move(start->name);
  const bool counted = start->counted;
  {
    // The body and what it holds are gone before the thread stops counting.
    auto body = std::move(start->body);
    start.reset();
    body();
  }
  if (counted) detached_thread_ended(name);
}

Status start_detached_thread(std::string_view name, std::function<void()> body) {
  return start_thread(name, std::move(body), true);
}

Status start_uncounted_thread(std::string_view name, std::function<void()> body) {
  return start_thread(name, std::move(body), false);
}

bool wait_for_detached_threads(std::string_view name, std::chrono::milliseconds bound) {
  Running& r = running();
  std::unique_lock lk(r.m);
  return r.cv.wait_for(lk, bound, [&] { return name.empty() ? r.total == 0 : !r.by_name.contains(name); });
}

}  // namespace velko::platform
