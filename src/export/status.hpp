#pragma once
// The two cells an export job shares with the main thread: the cancel cell and
// the status cell. A watch cell keeps only its latest value and a version.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/repaint.hpp"

namespace velko::exporting {

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  std::mutex m;
  std::condition_variable changed;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  // Called on the writing thread after each write and when the last sender
  // goes. Held while they run, so that leaving waits for a running one.
  std::recursive_mutex calling;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners;  // under m
  std::uint64_t next_listener = 1;

  // Must be called without m held.
  void call_listeners() {
    {
      std::lock_guard lk(m);
      if (listeners.empty()) return;
    }
    std::lock_guard<std::recursive_mutex> calls(calling);
    std::vector<std::pair<std::uint64_t, std::function<void()>>> now;
    {
      std::lock_guard lk(m);
      now = listeners;
    }
    for (auto& [id, fn] : now) {
      bool still = false;
      {
        std::lock_guard lk(m);
        for (auto& l : listeners) still = still || l.first == id;
      }
      if (still) fn();
    }
  }
};
}  // namespace detail

template <class T>
class WatchSender {
 public:
  WatchSender() = default;
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {}
  WatchSender(const WatchSender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lk(s_->m);
      ++s_->senders;
    }
  }
  WatchSender(WatchSender&& o) noexcept : s_(std::move(o.s_)) {}
  WatchSender& operator=(WatchSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~WatchSender() { reset(); }

  // Replaces the value and wakes every waiter.
  void send(T value) const {
    if (!s_) return;
    {
      std::lock_guard lk(s_->m);
      s_->value = std::move(value);
      ++s_->version;
    }
    s_->changed.notify_all();
    s_->call_listeners();
  }

  // Examines and writes in one step under the cell's lock: when `should_store`
  // accepts the current value, stores `value` and returns true.
  template <class Pred>
  bool send_if(Pred should_store, T value) const {
    if (!s_) return false;
    {
      std::lock_guard lk(s_->m);
      if (!should_store(std::as_const(s_->value))) return false;
      s_->value = std::move(value);
      ++s_->version;
    }
    s_->changed.notify_all();
    s_->call_listeners();
    return true;
  }

  T borrow() const {
    std::lock_guard lk(s_->m);
    return s_->value;
  }

  bool valid() const { return s_ != nullptr; }

  void reset() {
    if (!s_) return;
    bool last;
    {
      std::lock_guard lk(s_->m);
      last = --s_->senders == 0;
    }
    s_->changed.notify_all();
    if (last) s_->call_listeners();
    s_.reset();
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {}

  // The latest value; does not mark it seen.
  T borrow() const {
    std::lock_guard lk(s_->m);
    return s_->value;
  }
  // The latest value, marked seen.
  T borrow_and_update() {
    std::lock_guard lk(s_->m);
    seen_ = s_->version;
    return s_->value;
  }
  bool has_changed() const {
    std::lock_guard lk(s_->m);
    return s_->version != seen_;
  }
  std::uint64_t seen_version() const { return seen_; }
  // True when every sender is gone: no value will come any more.
  bool is_closed() const {
    std::lock_guard lk(s_->m);
    return s_->senders == 0;
  }

  // Blocks until `accept` holds for the value (the current one counts) and
  // returns it, or returns nothing once every sender is gone.
  template <class Pred>
  std::optional<T> wait_for(Pred accept) {
    std::unique_lock lk(s_->m);
    s_->changed.wait(lk, [&] { return accept(std::as_const(s_->value)) || s_->senders == 0; });
    seen_ = s_->version;
    if (accept(std::as_const(s_->value))) return s_->value;
    return std::nullopt;
  }

  // The same with a deadline; nothing also when the deadline passed first.
  template <class Pred, class Clock, class Dur>
  std::optional<T> wait_for_until(Pred accept, std::chrono::time_point<Clock, Dur> deadline) {
    std::unique_lock lk(s_->m);
    s_->changed.wait_until(lk, deadline, [&] { return accept(std::as_const(s_->value)) || s_->senders == 0; });
    if (accept(std::as_const(s_->value))) {
      seen_ = s_->version;
      return s_->value;
    }
    return std::nullopt;
  }

  // Calls `fn` on the writing thread after every write and when the last
  // sender goes, until unlisten. Lets a waiter be woken without a thread of its
  // own.
  std::uint64_t listen(std::function<void()> fn) const {
    std::lock_guard lk(s_->m);
    const std::uint64_t id = s_->next_listener++;
    s_->listeners.emplace_back(id, std::move(fn));
    return id;
  }
  // Once this returns, the listener is not running on another thread and never
  // will be. Not to be called with a lock that the listener takes.
  void unlisten(std::uint64_t id) const {
    if (!s_ || id == 0) return;
    std::lock_guard<std::recursive_mutex> calls(s_->calling);
    std::lock_guard lk(s_->m);
    std::erase_if(s_->listeners, [id](const auto& l) { return l.first == id; });
  }

  bool valid() const { return s_ != nullptr; }
  void reset() { s_.reset(); }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
  std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(s), WatchReceiver<T>(s)};
}

// The value of a job's cancel cell. It leaves Active at most once.
enum class CancelState : std::uint8_t { Active = 0, CancelRequested = 1, Saving = 2 };

using CancelSender = WatchSender<CancelState>;
using CancelReceiver = WatchReceiver<CancelState>;

// Stores `value` only while the cell holds Active, waking its waiters; returns
// whether it stored. Of a cancel request and the job's move to Saving, the one
// that comes first wins.
bool request_cancel(const CancelSender& cell, CancelState value);

// A remaining time: whole seconds and nanoseconds.
struct RemainingTime {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  bool operator==(const RemainingTime&) const = default;
};

// Asks a type that holds one of its states in `value` which state that is.
template <class Self>
struct StateOf {
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(static_cast<const Self&>(*this).value);
  }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&static_cast<const Self&>(*this).value);
  }
  bool operator==(const StateOf&) const = default;
};

struct JobStatus : StateOf<JobStatus> {
  struct Queued {
    bool operator==(const Queued&) const = default;
  };
  struct Running {
    Running() = default;
    Running(float p, std::optional<RemainingTime> r, std::string n = {})
        : progress(p), remaining(r), note(std::move(n)) {}
    float progress = 0.0f;  // 0 to 1
    std::optional<RemainingTime> remaining;
    // Why the run is not a plain first try (a stalled step tried again); empty otherwise.
    std::string note;
    // The job's warnings so far, one sentence per line, so that a reader who
    // sees only the latest value still hears of each as it happens.
    std::string warning;
    bool operator==(const Running&) const = default;
  };
  // Set only by the App on its cached copy after a successful request_cancel.
  struct Cancelling {
    bool operator==(const Cancelling&) const = default;
  };
  // Each final state carries the job's warnings for the log, one sentence per
  // line, in the order they came: ffmpeg runs that stalled, temporary files or
  // folders that could not be removed.
  struct Done {
    Done() = default;
    Done(std::filesystem::path p, std::string w = {}) : path(std::move(p)), warning(std::move(w)) {}
    std::filesystem::path path;
    std::string warning;
    bool operator==(const Done&) const = default;
  };
  struct Failed {
    Failed() = default;
    Failed(std::string m, std::string w = {}) : message(std::move(m)), warning(std::move(w)) {}
    std::string message;
    std::string warning;
    bool operator==(const Failed&) const = default;
  };
  struct Cancelled {
    Cancelled() = default;
    explicit Cancelled(std::string w) : warning(std::move(w)) {}
    std::string warning;
    bool operator==(const Cancelled&) const = default;
  };

  std::variant<Queued, Running, Cancelling, Done, Failed, Cancelled> value;

  JobStatus() = default;
  template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, JobStatus>)
  JobStatus(V&& v) : value(std::forward<V>(v)) {}

  // Queued, Running and Cancelling.
  bool is_active() const { return value.index() <= 2; }
  bool is_final() const { return !is_active(); }
  bool operator==(const JobStatus&) const = default;
};

using StatusSender = WatchSender<JobStatus>;
using StatusReceiver = WatchReceiver<JobStatus>;

// Where a job reports its state: the status cell's sender and the repaint request.
struct StatusSink {
  StatusSender status;
  Repaint repaint;
};

// Replaces the cell's value, then asks the GUI to paint so that the App reads it.
// A value published after the reader is gone is lost silently.
void publish_status(const StatusSink& sink, JobStatus status);

}  // namespace velko::exporting
