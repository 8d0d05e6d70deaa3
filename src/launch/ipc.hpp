#pragma once
// The first instance's pipe server: the state it shares with the main thread, and
// its handle, whose drop stops the server.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "launch/wire.hpp"

namespace velko::launch {

inline constexpr std::size_t kLaunchQueueLimit = 128;

// Shared by the main thread and the server thread. Each list and the callback
// sit under their own lock; no two of these locks are ever held together.
struct IpcShared {
  std::array<std::uint8_t, 16> token{};

  std::mutex queue_mutex;
  std::deque<LaunchRequest> queue;

  std::mutex waker_mutex;
  std::shared_ptr<const std::function<void()>> waker;

  std::atomic<bool> stop{false};
};

// The first instance's handle. Dropping it stops the server.
class IpcServer {
 public:
  explicit IpcServer(std::shared_ptr<IpcShared> shared) : shared_(std::move(shared)) {}
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;
  ~IpcServer();

  IpcShared& shared() { return *shared_; }

 private:
  std::shared_ptr<IpcShared> shared_;
};

// The oldest queued request, or nothing; never blocks longer than the lock.
std::optional<LaunchRequest> take_launch_request(IpcServer& server);

// Calls the installed callback, if any, outside the lock.
void notify_waker(IpcShared& shared);

// Stores the callback (replacing any earlier one), then wakes at once when
// requests are already queued.
void install_waker(IpcShared& shared, std::function<void()> waker);

// Queues a request as the server thread does; false when the queue is full.
bool push_launch_request(IpcShared& shared, LaunchRequest request);

}  // namespace velko::launch
