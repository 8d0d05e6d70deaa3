#pragma once
// Channels between threads: unbounded, bounded and one-shot, all one type.
// The channel closes for receivers when the last sender is gone, and for
// senders when the receiver is gone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velko {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex m;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> q;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

enum class TryRecv { Value, Empty, Closed };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lk(s_->m);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // Blocks while a bounded channel is full. False when the receiver is gone.
  bool send(T value) {
    if (!s_) return false;
    std::unique_lock lk(s_->m);
    s_->writable.wait(lk, [&] { return !s_->receiver_alive || s_->capacity == 0 || s_->q.size() < s_->capacity; });
    if (!s_->receiver_alive) return false;
    s_->q.push_back(std::move(value));
    lk.unlock();
    s_->readable.notify_one();
    return true;
  }

  // Never blocks; false when full or closed (the value is then dropped).
  bool try_send(T value) {
    if (!s_) return false;
    std::unique_lock lk(s_->m);
    if (!s_->receiver_alive || (s_->capacity != 0 && s_->q.size() >= s_->capacity)) return false;
    s_->q.push_back(std::move(value));
    lk.unlock();
    s_->readable.notify_one();
    return true;
  }

  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lk(s_->m);
    return !s_->receiver_alive;
  }

  void reset() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->m);
      --s_->senders;
    }
    s_->readable.notify_all();
    s_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Blocks until a value arrives; empty when every sender is gone and nothing is left.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lk(s_->m);
    s_->readable.wait(lk, [&] { return !s_->q.empty() || s_->senders == 0; });
    return pop(lk);
  }

  template <class Clock, class Dur>
  std::optional<T> recv_until(std::chrono::time_point<Clock, Dur> deadline) {
    if (!s_) return std::nullopt;
    std::unique_lock lk(s_->m);
    s_->readable.wait_until(lk, deadline, [&] { return !s_->q.empty() || s_->senders == 0; });
    return pop(lk);
  }

  TryRecv try_recv(T& out) {
    if (!s_) return TryRecv::Closed;
    std::unique_lock lk(s_->m);
    if (s_->q.empty()) return s_->senders == 0 ? TryRecv::Closed : TryRecv::Empty;
    out = std::move(s_->q.front());
    s_->q.pop_front();
    lk.unlock();
    s_->writable.notify_one();
    return TryRecv::Value;
  }

  std::optional<T> try_recv() {
    T v;
    if (try_recv(v) == TryRecv::Value) return std::optional<T>(std::move(v));
    return std::nullopt;
  }

  bool valid() const { return s_ != nullptr; }

  void reset() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->m);
      s_->receiver_alive = false;
      s_->q.clear();
    }
    s_->writable.notify_all();
    s_.reset();
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>& lk) {
    if (s_->q.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->q.front()));
    s_->q.pop_front();
    lk.unlock();
    s_->writable.notify_one();
    return v;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

// capacity 0 means unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto s = std::make_shared<detail::ChannelState<T>>();
  s->capacity = capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

// A one-shot channel is a channel of one value whose sender is used once.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_oneshot() {
  return make_channel<T>(1);
}

}  // namespace velko
