#pragma once
// The first instance's pipe server: the state it shares with the main thread,
// the server thread "velko-launch", and its handle, whose drop stops the server.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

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
  // A request frame gets read_timeout from the connection, and each byte that
  // has arrived adds the time it takes at the floor rate: a slow but live
  // sender of the largest request is served, one that stops is cut off.
  std::chrono::milliseconds read_timeout{2000};
  std::uint64_t read_floor_bytes_per_second = 1024 * 1024;
  std::chrono::milliseconds reply_timeout{1000};
  std::chrono::milliseconds ack_timeout{500};
};

// The moment by which the bytes after the first `received` of a frame must
// have come, for a connection made at `connected`.
std::chrono::steady_clock::time_point frame_deadline(std::chrono::steady_clock::time_point connected,
                                                     const IpcTimeouts& t, std::uint64_t received);

// Reads all of `buf` in steps of at most 64 KiB, each under the deadline that
// the bytes before it earned; `received` counts the frame's bytes so far.
std::optional<platform::PipeIoFailure> read_frame_part(platform::PipeEnd& pipe, std::span<std::uint8_t> buf,
                                                       std::chrono::steady_clock::time_point connected,
                                                       const IpcTimeouts& t, std::uint64_t& received);

// Shared by the main thread and the server thread. The queue with the recent
// ids and the close decision, the callback and the published instance sit
// under their own locks; no two of these locks are ever held together.
struct IpcShared {
  std::array<std::uint8_t, 16> token{};

  std::mutex queue_mutex;
  std::deque<LaunchRequest> queue;
  // Requests whose "Accepted" is being written, or whose paths are being
  // taken after it: each is queued once its answer is out and its paths are
  // taken, and counts against the limit and the close decision meanwhile.
  std::size_t answering = 0;
  // Of those, the ones whose answer is still being written: not accepted yet.
  std::size_t replying = 0;
  // The window has decided to close: every new request is refused.
  bool closing = false;
  // Of the requests being answered, those told "Accepted" and being taken:
  // their paths, and how many of those are taken so far. The window shows
  // them from the moment their starts were answered.
  std::uint64_t accepted_paths = 0;
  std::uint64_t accepted_taken = 0;
  // Requests accepted so far, queued ones included; it only grows.
  std::uint64_t accepted_requests = 0;
  // Ids of the last 256 queued requests: a retried request is queued once.
  std::deque<Token> recent_ids;
  // Requests answered "Accepted" that could not be queued after all (memory
  // ran out while their paths were taken), and wake-ups of the window that
  // failed, until the window takes them to tell the user and the log. Counts
  // and the last text only: nothing here grows with what a client sends.
  std::uint64_t lost_requests = 0;
  std::uint64_t failed_wakes = 0;
  std::string last_wake_error;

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

// The oldest queued request, or nothing; never blocks longer than the lock.
std::optional<LaunchRequest> take_launch_request(IpcServer& server);
std::optional<LaunchRequest> take_launch_request(IpcShared& shared);

// The cause logged for a wake-up that failed with no standard exception.
inline constexpr const char* kUnknownWakeFailure = "Неизвестная ошибка.";

// Calls the installed callback, if any, outside the lock. A callback that
// fails is counted for the window's log, and goes no further: waking is never
// the reason a request is lost.
void notify_waker(IpcShared& shared) noexcept;

// What went wrong at the server since the window last asked; taking it clears it.
struct ServerTrouble {
  std::uint64_t lost_requests = 0;
  std::uint64_t failed_wakes = 0;
  std::string last_wake_error;
  bool any() const { return lost_requests > 0 || failed_wakes > 0; }
};
ServerTrouble take_server_trouble(IpcShared& shared);

// Stores the callback (replacing any earlier one), then wakes at once when
// requests are already queued. The server's thread may call it until the
// server is stopped, also after the close was decided (a request queued just
// before is notified after it was taken): whatever it reaches must outlive the
// server.
void install_waker(IpcShared& shared, std::function<void()> waker);

// Queues a request as the server does once it has answered (a test's or a
// benchmark's); false when the queue is full or the window is closing.
bool push_launch_request(IpcShared& shared, LaunchRequest request);

// The window's decision to close, made under the queue's lock. "Accepted"
// means the window will act on the request, so the decision is refused (false)
// while a request is queued or its "Accepted" is being written: the window
// takes it first, and so while an accepted request lost at the server has not
// been taken to be told. Once it is made (true), the server answers every new request
// "Busy": its start tries again and becomes the first instance once this one
// has gone.
bool decide_to_close(IpcShared& shared);
// The same once the window has held a close as long as it may for the
// requests it knows of (`accepted` of them): made even with requests queued or
// being taken, which the window then never carries out. Refused only while a
// request is accepted that the window has not counted yet, or an answer is
// being written (a second at most): such a start is told "Accepted" now, and
// the window holds the close for it in turn.
bool decide_to_close_after_holding(IpcShared& shared, std::uint64_t accepted);
// A request is queued or its "Accepted" is being written, or one lost has not been taken.
bool hand_over_waiting(IpcShared& shared);

// What the window was promised and has not taken yet: the requests told
// "Accepted" that are being taken or wait in the queue.
struct Incoming {
  std::uint64_t requests = 0;  // accepted_requests: a new value means a new request
  std::uint64_t paths = 0;     // the paths of those not taken by the window yet
  std::uint64_t taken = 0;     // of those, the paths the server has taken in
  bool operator==(const Incoming&) const = default;
};
Incoming incoming(IpcShared& shared);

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
// `frame`: the request encoded once, before any attempt connects (a large
// one takes a while, and the server's time runs from the connection); each
// attempt writes the token of the instance it reaches into it.
HandOverResult hand_over_once(const platform::OsString& pipe_name, const std::filesystem::path& state_file,
                              std::span<std::uint8_t> frame, IpcTimeouts timeouts, platform::Deadline overall);
// Encodes, then one attempt as above.
HandOverResult hand_over_once(const platform::OsString& pipe_name, const std::filesystem::path& state_file,
                              const LaunchRequest& request, const Token& request_id, IpcTimeouts timeouts,
                              platform::Deadline overall);

}  // namespace velko::launch
