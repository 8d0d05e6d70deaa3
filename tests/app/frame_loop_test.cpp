// When the main window's loop paints: after a wake-up it paints until two
// frames in a row look the same, and sleeps after that.
#include "app/frame_loop.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "ui/widgets.hpp"

namespace velko::app {
namespace {

using Clock = PaintPacer::Clock;
using std::chrono::milliseconds;

// Paints while the pacer asks, each frame drawing the next fingerprint of the
// list (the last one repeats), the clock moving `step` per frame. The number of
// frames painted; stops at 1000.
int paint_while_asked(PaintPacer& pacer, const std::vector<std::uint64_t>& looks, Clock::time_point& now,
                      milliseconds step) {
  int n = 0;
  while (pacer.wants_frame() && n < 1000) {
    const std::uint64_t look = looks.empty() ? 0 : looks[std::min<std::size_t>(n, looks.size() - 1)];
    now += step;
    pacer.painted(look, now);
    ++n;
  }
  return n;
}

TEST(PaintPacer, PaintsUntilTwoFramesInARowLookTheSame) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> looks;  // what each frame after the wake-up draws
    int frames;
  };
  // Before the wake-up the window showed look 1.
  const Case cases[] = {
      {"nothing changed: the two frames of a wake-up", {1, 1}, 2},
      {"a change shown at once", {2, 2}, 2},
      {"a list that takes a frame more to grow", {2, 3, 3}, 3},
      {"a fade over five frames", {2, 3, 4, 5, 6, 6}, 6},
      {"a change in the second frame only", {1, 2, 2}, 3},
  };
  for (const Case& c : cases) {
    PaintPacer pacer;
    Clock::time_point now{};
    pacer.event(now);
    paint_while_asked(pacer, {1, 1}, now, milliseconds(16));
    ASSERT_FALSE(pacer.wants_frame()) << c.what;
    pacer.event(now);
    EXPECT_EQ(paint_while_asked(pacer, c.looks, now, milliseconds(16)), c.frames) << c.what;
    EXPECT_FALSE(pacer.wants_frame()) << c.what;
  }
}

TEST(PaintPacer, SomethingThatChangesEveryFrameIsPaintedForASecondAfterTheWakeUp) {
  struct Case {
    milliseconds step;
    int frames;
  };
  // A frame painted at or past the second's end stops the run.
  const Case cases[] = {{milliseconds(16), 63}, {milliseconds(100), 10}, {milliseconds(400), 3},
                        {milliseconds(2000), 2}};
  for (const Case& c : cases) {
    PaintPacer pacer;
    Clock::time_point now{};
    pacer.event(now);
    int n = 0;
    std::uint64_t look = 100;
    while (pacer.wants_frame() && n < 1000) {
      now += c.step;
      pacer.painted(++look, now);
      ++n;
    }
    EXPECT_EQ(n, c.frames) << c.step.count() << " ms a frame";
  }
}

// What a click or a key does is done after the frame that took it was drawn:
// one more frame follows that frame, however long the action took and even
// when the frame looks like the one before it.
TEST(PaintPacer, AFrameThatTookInputIsFollowedByOneMore) {
  struct Case {
    const char* what;
    milliseconds action;  // how long the frame that took the release lasted
    std::uint64_t release_look;  // what that frame drew (the press frame drew 2)
  };
  const Case cases[] = {
      {"a quick action", milliseconds(5), 3},
      {"a quick action on a button that looks the same pressed", milliseconds(5), 2},
      {"the registry taking a second and a half", milliseconds(1500), 3},
      {"a picker the user spends a minute in", milliseconds(60000), 2},
  };
  for (const Case& c : cases) {
    PaintPacer pacer;
    Clock::time_point now{};
    pacer.event(now);
    paint_while_asked(pacer, {1, 1}, now, milliseconds(16));
    // The press and the release arrive together: one wake-up, taken over two frames.
    pacer.event(now);
    now += milliseconds(16);
    pacer.painted(2, now, true);
    ASSERT_TRUE(pacer.wants_frame()) << c.what;
    now += c.action;
    pacer.painted(c.release_look, now, true);
    EXPECT_TRUE(pacer.wants_frame()) << c.what << ": the outcome of the action is never painted";
    // That frame shows the outcome; with nothing new, the loop then sleeps.
    now += milliseconds(16);
    pacer.painted(4, now, false);
    now += milliseconds(16);
    if (pacer.wants_frame()) pacer.painted(4, now, false);
    EXPECT_FALSE(pacer.wants_frame()) << c.what;
  }
}

TEST(PaintPacer, ATimedWakeUpPaintsOnceAndAHiddenWindowOwesNothing) {
  PaintPacer pacer;
  Clock::time_point now{};
  pacer.event(now);
  paint_while_asked(pacer, {7, 7}, now, milliseconds(16));
  pacer.timer(now);
  EXPECT_EQ(paint_while_asked(pacer, {7}, now, milliseconds(16)), 1) << "a blink that changed nothing";
  pacer.timer(now);
  EXPECT_EQ(paint_while_asked(pacer, {8, 8}, now, milliseconds(16)), 2) << "a tooltip that appeared";

  pacer.event(now);
  EXPECT_TRUE(pacer.wants_frame());
  pacer.not_painted();
  EXPECT_FALSE(pacer.wants_frame());
  // Shown again: its first frame counts as new, so the next one is painted too.
  pacer.timer(now);
  EXPECT_EQ(paint_while_asked(pacer, {8, 8}, now, milliseconds(16)), 2);
}

// How long the loop sleeps: the soonest of what the views wait for; a request
// for a frame at once wins, and each request is taken once.
TEST(IdleTimeout, TheSoonestWaitWinsAndEachRequestIsTakenOnce) {
  struct Case {
    const char* what;
    bool next_frame;
    std::optional<int> timed;
    bool text_input;
    int timeout;
  };
  const Case cases[] = {
      {"nothing waits", false, std::nullopt, false, -1},
      {"a spinner", false, 33, false, 33},
      {"a text cursor", false, std::nullopt, true, 530},
      {"a spinner beside a text cursor", false, 33, true, 33},
      {"a slow animation beside a text cursor", false, 900, true, 530},
      {"a view changed after it was drawn", true, 33, true, 0},
  };
  ImGuiContext* ctx = ImGui::CreateContext();
  for (const Case& c : cases) {
    (void)ui::take_next_frame_request();
    (void)ui::take_timed_frame_request();
    if (c.next_frame) ui::request_next_frame();
    if (c.timed) ui::request_frame_within(*c.timed);
    ImGui::GetIO().WantTextInput = c.text_input;
    EXPECT_EQ(idle_timeout_ms(), c.timeout) << c.what;
    ImGui::GetIO().WantTextInput = false;
    if (!c.next_frame) {
      EXPECT_EQ(idle_timeout_ms(), -1) << c.what << ": taken once";
    }
  }
  ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace velko::app
