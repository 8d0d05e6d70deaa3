#include "app/repaint_sdl.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace velko::app {
namespace {

class RepaintTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_TIMER), 0) << SDL_GetError();
    ASSERT_TRUE(init_repaint_events());
  }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    ASSERT_TRUE(init_repaint_events());  // a test may have closed them
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    repaint_taken();
  }

  // Repaint events that arrive within the time; each one is taken like the frame loop does.
  int drain(std::chrono::milliseconds within) {
    int n = 0;
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, 10) == 1 && e.type == repaint_event_type()) {
        ++n;
        repaint_taken();
      }
    }
    return n;
  }
};

TEST_F(RepaintTest, RequestsFromManyThreadsWakeTheLoopWithOneEvent) {
  const Repaint r = make_sdl_repaint();
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([&] {
      for (int k = 0; k < 100; ++k) r.request();
    });
  for (auto& t : workers) t.join();
  EXPECT_EQ(drain(std::chrono::milliseconds(100)), 1);
  // Once taken, the next request wakes the loop again.
  r.request();
  EXPECT_EQ(drain(std::chrono::milliseconds(100)), 1);
}

TEST_F(RepaintTest, ADelayedRequestArrivesAfterItsDelay) {
  const Repaint r = make_sdl_repaint();
  const auto start = std::chrono::steady_clock::now();
  r.request_after(std::chrono::milliseconds(120));
  SDL_Event e;
  bool got = false;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    if (SDL_WaitEventTimeout(&e, 20) == 1 && e.type == repaint_event_type()) {
      got = true;
      break;
    }
  }
  ASSERT_TRUE(got);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(110));
  repaint_taken();
}

// The window closes the repaints before SDL_Quit: workers that are still
// ending ask all the same, and none of them may reach SDL any more.
TEST_F(RepaintTest, AfterTheWindowClosesThemRequestsReachNoQueueAndStartNoTimer) {
  const Repaint r = make_sdl_repaint();
  stop_repaint_events();
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      r.request();
      r.request_after(std::chrono::milliseconds(1));
    });
  for (auto& t : workers) t.join();
  // SDL runs its timers in the order they are due: a repaint timer of 1 ms would
  // have pushed its event before this one of 30 ms.
  static const Uint32 kMarker = SDL_RegisterEvents(1);
  ASSERT_NE(kMarker, static_cast<Uint32>(-1));
  const SDL_TimerID marker = SDL_AddTimer(
      30,
      [](Uint32, void*) -> Uint32 {
        SDL_Event e{};
        e.type = kMarker;
        SDL_PushEvent(&e);
        return 0;
      },
      nullptr);
  ASSERT_NE(marker, 0);
  int repaints = 0;
  for (;;) {
    SDL_Event e;
    ASSERT_EQ(SDL_WaitEventTimeout(&e, 20000), 1) << "the marker did not arrive";
    if (e.type == repaint_event_type()) ++repaints;
    if (e.type == kMarker) break;
  }
  EXPECT_EQ(repaints, 0);
  // Opened again, requests wake the loop as before.
  ASSERT_TRUE(init_repaint_events());
  r.request();
  EXPECT_EQ(drain(std::chrono::milliseconds(100)), 1);
}

}  // namespace
}  // namespace velko::app
