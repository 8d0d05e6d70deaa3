#include "launch/ipc.hpp"

namespace velko::launch {

IpcServer::~IpcServer() {
  if (shared_) shared_->stop.store(true);
}

std::optional<LaunchRequest> take_launch_request(IpcServer& server) {
  IpcShared& s = server.shared();
  std::lock_guard lock(s.queue_mutex);
  if (s.queue.empty()) return std::nullopt;
  LaunchRequest r = std::move(s.queue.front());
  s.queue.pop_front();
  return r;
}

void notify_waker(IpcShared& shared) {
  std::shared_ptr<const std::function<void()>> w;
  {
    std::lock_guard lock(shared.waker_mutex);
    w = shared.waker;
  }
  if (w && *w) (*w)();
}

void install_waker(IpcShared& shared, std::function<void()> waker) {
  {
    std::lock_guard lock(shared.waker_mutex);
    shared.waker = std::make_shared<const std::function<void()>>(std::move(waker));
  }
  bool any = false;
  {
    std::lock_guard lock(shared.queue_mutex);
    any = !shared.queue.empty();
  }
  if (any) notify_waker(shared);
}

bool push_launch_request(IpcShared& shared, LaunchRequest request) {
  {
    std::lock_guard lock(shared.queue_mutex);
    if (shared.queue.size() >= kLaunchQueueLimit) return false;
    shared.queue.push_back(std::move(request));
  }
  notify_waker(shared);
  return true;
}

}  // namespace velko::launch
