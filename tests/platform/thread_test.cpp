#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velko::platform {
namespace {

using namespace std::chrono_literals;

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    {
      std::lock_guard lk(m);
      open = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return open; });
  }
};

// What a body holds goes after the body has run: its destructor blocks here
// until the test lets it, as a worker's last repaint or channel would.
struct HeldUntil {
  std::shared_ptr<Gate> gate;
  ~HeldUntil() {
    if (gate) gate->wait();
  }
};

// The exit waits for detached workers: a thread counts until the body and
// everything it held are gone, and only threads of the asked name count.
TEST(DetachedThreads, ACountedThreadEndsOnlyWhenWhatItHeldIsGone) {
  auto body_gate = std::make_shared<Gate>();
  auto held_gate = std::make_shared<Gate>();
  auto held = std::make_shared<HeldUntil>();
  held->gate = held_gate;
  ASSERT_TRUE(start_detached_thread("velko-test-held", [body_gate, held = std::move(held)] { body_gate->wait(); }).ok());
  EXPECT_FALSE(wait_for_detached_threads("velko-test-held", 0ms));
  EXPECT_FALSE(wait_for_detached_threads({}, 0ms));
  EXPECT_TRUE(wait_for_detached_threads("velko-test-other", 0ms));
  body_gate->release();
  // The body has returned, but its capture still waits in its destructor.
  EXPECT_FALSE(wait_for_detached_threads("velko-test-held", 50ms));
  held_gate->release();
  EXPECT_TRUE(wait_for_detached_threads("velko-test-held", 30s));
}

// A thread that may outlive its work (a reader of a pipe some other process
// holds) runs as the others do, but neither its name nor the exit waits for it.
TEST(DetachedThreads, AnUncountedThreadIsNotWaitedFor) {
  auto running = std::make_shared<Gate>();
  auto body_gate = std::make_shared<Gate>();
  ASSERT_TRUE(start_uncounted_thread("velko-test-free", [running, body_gate] {
                running->release();
                body_gate->wait();
              }).ok());
  running->wait();
  EXPECT_TRUE(wait_for_detached_threads("velko-test-free", 0ms));
  EXPECT_TRUE(wait_for_detached_threads({}, 0ms));
  body_gate->release();
}

}  // namespace
}  // namespace velko::platform
