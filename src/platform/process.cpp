// The portable half of the process layer.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <variant>

#include "platform/process.hpp"
#include "platform/thread.hpp"

namespace velko::platform {

Child::Child(Child&& o) noexcept
    : proc_(std::exchange(o.proc_, -1)),
      group_(std::exchange(o.group_, -1)),
      pid_(std::exchange(o.pid_, 0)),
      // The lock goes with the child; the moved-from one, left empty, never takes it.
      reap_lock_(std::move(o.reap_lock_)),
      status_(std::move(o.status_)),
      killed_(std::exchange(o.killed_, false)),
      wait_error_(std::move(o.wait_error_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    proc_ = std::exchange(o.proc_, -1);
    group_ = std::exchange(o.group_, -1);
    pid_ = std::exchange(o.pid_, 0);
    std::swap(reap_lock_, o.reap_lock_);
    status_ = std::move(o.status_);
    killed_ = std::exchange(o.killed_, false);
    wait_error_ = std::move(o.wait_error_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

Child::~Child() { release(); }

Result<std::string> PipeReader::read_all() {
  std::string all;
  char buf[65536];
  for (;;) {
    auto n = read(buf, sizeof buf);
    if (!n) return n.failure();
    if (*n == 0) return all;
    all.append(buf, *n);
  }
}

namespace {

constexpr std::string_view kPipeReaderThread = "velko-pipe-reader";

// What the reader threads fill in. They own it together with the caller, so a
// reader that outlives the call (a pipe some other process still holds open)
// finishes on its own without touching freed memory.
struct Drain {
  std::mutex m;
  std::condition_variable cv;
  int open = 2;
  std::string out, err;
  std::string out_detail, err_detail;
};

void drain_into(std::shared_ptr<Drain> d, std::shared_ptr<PipeReader> pipe, bool is_err) {
  auto r = pipe->read_all();
  pipe->close();
  std::lock_guard lk(d->m);
  std::string& text = is_err ? d->err : d->out;
  std::string& detail = is_err ? d->err_detail : d->out_detail;
  if (r)
    text = std::move(*r);
  else
    detail = r.error();
  --d->open;
  d->cv.notify_all();
}

}  // namespace

#ifdef _WIN32
// The kill ended everything the child started; their ends of the pipes close
// once the system has taken them down, which a loaded machine can take seconds
// over. The limit only catches a hang.
constexpr auto kLeftoverGrace = std::chrono::seconds(60);
#else
// What the child left behind is not killed (it may be the browser it opened),
// so its hold on the pipes gets only a short grace.
constexpr auto kLeftoverGrace = std::chrono::seconds(2);
#endif

std::variant<Output, RunFailure> run_collect(const Command& cmd, std::chrono::steady_clock::time_point deadline,
                                             const std::atomic<bool>* stop) {
  Command c = cmd;
  c.out = Stdio::Pipe;
  c.err = Stdio::Pipe;
  auto child = Child::spawn(c);
  if (!child) return RunFailure{RunError::SpawnFailed, child.error()};

  // Both pipes drain on their own threads; a full pipe would stall the child.
  // Uncounted: what the child left behind (the browser xdg-open started) may
  // hold the pipes long after, and the program's exit must not wait for it.
  auto drain = std::make_shared<Drain>();
  for (const bool is_err : {false, true}) {
    auto pipe = std::make_shared<PipeReader>(std::move(is_err ? child->err() : child->out()));
    Status started =
        start_uncounted_thread(kPipeReaderThread, [drain, pipe, is_err] { drain_into(drain, pipe, is_err); });
    // The child is killed and reaped as `child` goes; a reader already started
    // ends with its pipe.
    if (!started) return RunFailure{RunError::ReadFailed, started.error()};
  }

  std::optional<ExitStatus> status;
  bool stopped = false;
  if (!stop) {
    status = child->wait_until(deadline);
  } else {
    // The stop flag is looked at between short waits.
    constexpr auto kStopCheck = std::chrono::milliseconds(20);
    for (;;) {
      if (stop->load()) {
        stopped = true;
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      status = child->wait_until(std::min(deadline, now + kStopCheck));
      if (status) break;
    }
  }
  // Also once it ended: what it left behind may hold its pipes (under Wine the
  // console host of a windowless child lingers for a while).
  child->kill();
  if (!status) child->wait();
  // A run that was stopped or timed out has no output to wait for; the
  // readers finish on their own.
  if (stopped) return RunFailure{RunError::Stopped, {}};
  if (!status) return RunFailure{RunError::TimedOut, {}};
  // Once the child is gone its pipes close.
  std::unique_lock lk(drain->m);
  const bool drained = drain->cv.wait_for(lk, kLeftoverGrace, [&] { return drain->open == 0; });
  if (!drained) return RunFailure{RunError::ReadFailed, "вывод программы не закрылся после её завершения"};
  if (!drain->out_detail.empty()) return RunFailure{RunError::ReadFailed, drain->out_detail};
  if (!drain->err_detail.empty()) return RunFailure{RunError::ReadFailed, drain->err_detail};
  Output result;
  result.status = *status;
  result.out = std::move(drain->out);
  result.err = std::move(drain->err);
  return result;
}

}  // namespace velko::platform
