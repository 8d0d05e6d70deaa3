#pragma once
// The first instance's pipe server: the state it shares with the main thread,
// the server thread "velko-launch", and its handle, whose drop stops the server.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/result.hpp"
#include "launch/wire.hpp"
#include "platform/instance.hpp"
#include "platform/pipe.hpp"

namespace velko::launch {

inline constexpr std::size_t kLaunchQueueLimit = 128;
inline constexpr std::size_t kRecentIdLimit = 256;

struct IpcTimeouts {
  std::chrono::milliseconds client_total{5000};
  std::chrono::milliseconds retry_interval{20};
  std::chrono::milliseconds read_timeout{2000};
  std::chrono::milliseconds reply_timeout{1000};
  std::chrono::milliseconds ack_timeout{500};
};

// What became of a request that a second start waits on.
enum class Delivery { Waiting, Taken, Lost };

// A queued request and, when a second start waits for the answer, its
// connection: the answer "Accepted" goes out only when the window takes it.
struct QueuedRequest {
  LaunchRequest request;
  Token id{};
  std::shared_ptr<platform::PipeEnd> client;
  std::shared_ptr<Delivery> delivery;  // under queue_mutex
};

// Shared by the main thread and the server thread. The queue with the recent
// ids, the callback and the published instance sit under their own locks; no
// two of these locks are ever held together.
struct IpcShared {
  std::array<std::uint8_t, 16> token{};

  std::mutex queue_mutex;
  std::deque<QueuedRequest> queue;
  // Signalled when a request is taken or the server stops.
  std::condition_variable queue_changed;
  // Ids of the last 256 requests the window took: a retried request is taken once.
  std::deque<Token> recent_ids;

  std::mutex waker_mutex;
  std::shared_ptr<const std::function<void()>> waker;

  std::atomic<bool> stop{false};

  // The pipe instance being awaited or served, so a stop can cancel its I/O.
  std::mutex current_mutex;
  std::shared_ptr<platform::PipeEnd> current;
};

// The first instance's handle. Dropping it stops the server: the thread ends,
// the state file goes (when it is still ours) and the mutex is released.
class IpcServer {
 public:
  explicit IpcServer(std::shared_ptr<IpcShared> shared) : shared_(std::move(shared)) {}
  IpcServer(std::unique_ptr<platform::InstanceLock> mutex, std::filesystem::path state_path,
            std::shared_ptr<IpcShared> shared, std::thread thread, Token token, platform::OsString pipe_name);
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;
  ~IpcServer();

  IpcShared& shared() { return *shared_; }
  const std::filesystem::path& state_path() const { return state_path_; }

 private:
  friend void stop_ipc_server(IpcServer& server);
  std::unique_ptr<platform::InstanceLock> mutex_;
  std::filesystem::path state_path_;
  std::shared_ptr<IpcShared> shared_;
  std::thread thread_;
  Token token_{};
  platform::OsString pipe_name_;
  bool stopped_ = false;
};

// The oldest queued request, or nothing. A request whose second start waits
// is taken only when the answer "Accepted" reached that start's connection;
// one whose start is gone is dropped. Never waits longer than that one write.
std::optional<LaunchRequest> take_launch_request(IpcServer& server);
std::optional<LaunchRequest> take_launch_request(IpcShared& shared);

// Calls the installed callback, if any, outside the lock.
void notify_waker(IpcShared& shared);

// Stores the callback (replacing any earlier one), then wakes at once when
// requests are already queued.
void install_waker(IpcShared& shared, std::function<void()> waker);

// Queues a request without a waiting second start (a test's or a benchmark's);
// false when the queue is full.
bool push_launch_request(IpcShared& shared, LaunchRequest request);

void remember_request_id(IpcShared& shared, const Token& id);
bool request_id_known(IpcShared& shared, const Token& id);

// "D:P(A;;GA;;;OW)(A;;GA;;;SID)": the owner and the user, nobody else.
std::string pipe_sddl_for(const std::optional<std::string>& sid);
const std::string& pipe_sddl();

Result<std::shared_ptr<platform::PipeEnd>> create_pipe(const platform::OsString& name, bool first);

// The thread body: serves one client per pass until the stop flag is seen.
void serve_pipe(const platform::OsString& name, IpcTimeouts timeouts, std::shared_ptr<IpcShared> shared,
                std::shared_ptr<platform::PipeEnd> first);
// Starts "velko-launch" running serve_pipe. The failure is the OS error text.
Result<std::thread> spawn_ipc_thread(const platform::OsString& name, IpcTimeouts timeouts,
                                     std::shared_ptr<IpcShared> shared, std::shared_ptr<platform::PipeEnd> first);

// Stops the thread, removes the state file while it holds our token, releases the mutex. Runs once.
void stop_ipc_server(IpcServer& server);

// Every relative path made absolute against this process's current folder, so
// a path is never read against another folder, nor taken as a tool's option.
void make_paths_absolute(LaunchRequest& request);

// One attempt of a second start to hand its request over.
enum class HandOverOutcome { HandedOver, Retry, Fatal };
struct HandOverResult {
  HandOverOutcome outcome = HandOverOutcome::Retry;
  std::string message;  // Fatal: the reason
  std::optional<ReplyStatus> reply;  // what the server answered, when it answered
};
HandOverResult hand_over_once(const platform::OsString& pipe_name, const std::filesystem::path& state_file,
                              const LaunchRequest& request, const Token& request_id, IpcTimeouts timeouts,
                              platform::Deadline overall);

}  // namespace velko::launch
