#pragma once
// Child processes: every argument is its own element, no shell is involved,
// standard input is the null device, and a child is killed and reaped when its
// owner lets go of it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "platform/os.hpp"

namespace velko::platform {

enum class Stdio { Null, Pipe };

struct Command {
  std::filesystem::path program;
  std::vector<OsString> args;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  // Variables set for the child on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  // The child's working folder; empty keeps the parent's. A folder that cannot
  // be entered fails the start.
  std::filesystem::path cwd;
  // Linux: the child is killed when the thread that started it ends (the
  // program dying included), so only for a child that thread waits for.
  // Windows puts every child in a kill-on-close job object of its own, so the
  // program dying or a kill ends the child and whatever it started.
  bool end_with_starter = false;

  Command& arg(std::string_view utf8) {
    args.push_back(to_os(utf8));
    return *this;
  }
  Command& arg_path(const std::filesystem::path& p) {
    args.push_back(p.native());
    return *this;
  }
};

struct ExitStatus {
  bool exited = false;  // false: ended by a signal or killed
  int code = -1;
  bool success() const { return exited && code == 0; }
};

// The read end of a child's output pipe.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(std::intptr_t handle) : h_(handle) {}
  PipeReader(PipeReader&& o) noexcept : h_(std::exchange(o.h_, -1)) {}
  PipeReader& operator=(PipeReader&& o) noexcept {
    if (this != &o) {
      close();
      h_ = std::exchange(o.h_, -1);
    }
    return *this;
  }
  ~PipeReader() { close(); }

  bool is_open() const { return h_ != -1; }
  // Bytes read, 0 at the end of the stream; an interrupted read is retried.
  Result<std::size_t> read(char* buf, std::size_t len);
  // Reads to the end of the stream.
  Result<std::string> read_all();
  void close();

 private:
  std::intptr_t h_ = -1;
};

class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps a child that is still running.
  ~Child();

  // The detail of a failure is the OS error text.
  static Result<Child> spawn(const Command& cmd);

  PipeReader& out() { return out_; }
  PipeReader& err() { return err_; }

  // Waiting, like everything but kill(), belongs to the thread that owns the
  // child. Only the owner reaps it, under the lock kill() takes, so a kill never
  // meets a pid that has been reaped and may belong to another process by then.
  //
  // Nothing while it runs. A failing wait (the child was reaped elsewhere) ends
  // the wait too, with a status that is not success and wait_error() set.
  std::optional<ExitStatus> try_wait();
  ExitStatus wait();
  // Blocks until the child has ended without releasing it, so that kill() from
  // another thread stays safe meanwhile. The failure is the OS error text.
  Status wait_ended() const;
  // Why the last wait failed; empty when it did not.
  const std::string& wait_error() const { return wait_error_; }
  // Empty when the deadline passed first; the child is left running.
  std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline);
  // Safe at any moment from any thread, also after the child ended. It only
  // signals and never reaps. It also ends what the child started, even once
  // the child itself has ended (its process group; on Windows its job).
  void kill();
  // The processor time (user and system) that the child and what it started
  // have used so far; nothing once it has been reaped or when the system does
  // not tell. Like kill(), safe from any thread while the owner keeps it.
  std::optional<std::chrono::nanoseconds> cpu_time() const;
  bool running() const { return !status_.has_value() && valid(); }
  bool valid() const;
  std::uint64_t id() const { return pid_; }

 private:
  void release();
  std::intptr_t proc_ = -1;  // process handle (Windows) or pid (POSIX)
  std::intptr_t group_ = -1;  // Windows: the child's own job object
  std::uint64_t pid_ = 0;
  // Held by kill() and by the owner while it reaps; status_ and killed_ are
  // written only under it. Every valid child has one; a moved-from child may not.
  std::unique_ptr<std::mutex> reap_lock_ = std::make_unique<std::mutex>();
  std::optional<ExitStatus> status_;
  bool killed_ = false;
  std::string wait_error_;
  PipeReader out_, err_;
};

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

enum class RunError { SpawnFailed, TimedOut, ReadFailed, Stopped };

struct RunFailure {
  RunError kind;
  std::string detail;  // OS error text
};

// A test seam (Windows; no effect elsewhere): while set, the list of the only
// handles a child may inherit cannot be set up, as when the system refuses it,
// and every spawn meets that failure.
void set_inherit_list_fault(bool on);

// A test seam (Windows; no effect elsewhere): the next `n` starts of a child
// fail as when the child ends before it runs (ERROR_INTERNAL_ERROR).
void set_start_faults(int n);

// A test seam (POSIX; no effect elsewhere): the next spawn's wait for its child
// to reach exec fails as when the system refuses the call: its poll (Poll) or
// its read of the child's report (Read).
enum class ExecWaitFault { None, Poll, Read };
void set_exec_wait_fault(ExecWaitFault fault);

// How often a start that failed so is tried (Windows), with a pause before
// each retry that doubles from kStartRetryPause: Wine's failures come in short
// bursts on a loaded machine.
inline constexpr int kStartAttempts = 5;
inline constexpr std::chrono::milliseconds kStartRetryPause{50};

// Runs to completion, reading both pipes at once so that neither can fill up
// and stall the child. Past the deadline the child is killed; so it is within
// a few milliseconds of `stop` being set (Stopped), when one is given.
std::variant<Output, RunFailure> run_collect(const Command& cmd, std::chrono::steady_clock::time_point deadline,
                                             const std::atomic<bool>* stop = nullptr);

}  // namespace velko::platform
