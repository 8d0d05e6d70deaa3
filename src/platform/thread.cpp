#include <condition_variable>
#include <map>
#include <mutex>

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

}  // namespace

namespace detail {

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

}  // namespace detail

bool wait_for_detached_threads(std::string_view name, std::chrono::milliseconds bound) {
  Running& r = running();
  std::unique_lock lk(r.m);
  return r.cv.wait_for(lk, bound, [&] { return name.empty() ? r.total == 0 : !r.by_name.contains(name); });
}

}  // namespace velko::platform
