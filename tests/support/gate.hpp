#pragma once
// Helpers for tests with threads that must not depend on the machine's load:
// a start gate on a mutex and condition variable (the library's barrier and
// latch wait on atomics, which have hung under Wine's threads), and a watchdog
// that turns a hang into a quick failure with a message.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace velko::test {

// Lets a number of threads start their work together.
class StartGate {
 public:
  explicit StartGate(int parties) : parties_(parties) {}

  // Called by each thread: waits until every party has arrived.
  void arrive_and_wait() {
    std::unique_lock lk(m_);
    if (++arrived_ == parties_) cv_.notify_all();
    cv_.wait(lk, [&] { return arrived_ >= parties_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int parties_;
  int arrived_ = 0;
};

// How long a test waits for an event by default. It only catches a hang, so it
// is generous: on a loaded machine (or under a sanitizer or Wine) a process
// start alone has taken over ten seconds.
inline constexpr std::chrono::milliseconds kEventLimit{60000};

// Polls until the predicate holds or the time is up: for what the test can
// only look at, such as another process. The limit only catches a hang.
template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds limit = kEventLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return p();
}

// Ends the test program with a message when it is not disarmed in time, so a
// hang fails at once instead of waiting out the test runner's limit, also one
// inside a call that blocks the thread. The limit is generous: it only catches
// a hang, never measures speed. A run of steps arms it again for each step.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what)
      : what_(std::move(what)), limit_(limit), deadline_(std::chrono::steady_clock::now() + limit) {
    thread_ = std::thread([this] { watch(); });
  }
  ~Watchdog() {
    {
      std::lock_guard lk(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void arm(std::chrono::seconds limit, std::string what) {
    {
      std::lock_guard lk(m_);
      what_ = std::move(what);
      limit_ = limit;
      deadline_ = std::chrono::steady_clock::now() + limit;
    }
    cv_.notify_all();
  }

 private:
  void watch() {
    std::unique_lock lk(m_);
    while (!done_) {
      if (std::chrono::steady_clock::now() < deadline_) {
        cv_.wait_until(lk, deadline_);
        continue;
      }
      std::fprintf(stderr, "HANG: %s did not finish within %lld s\n", what_.c_str(),
                   static_cast<long long>(limit_.count()));
      std::fflush(stderr);
#ifndef _WIN32
      // Where every thread stood: a call blocked in a library says no more.
      const std::string bt = "command -v gdb >/dev/null && gdb -p " + std::to_string(getpid()) +
                             " -batch -ex 'thread apply all bt' 1>&2 2>/dev/null";
      if (std::system(bt.c_str()) != 0) std::fprintf(stderr, "(no backtrace: gdb is missing or failed)\n");
#endif
      std::_Exit(3);
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::string what_;
  std::chrono::seconds limit_;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

}  // namespace velko::test
