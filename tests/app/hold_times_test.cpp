// When a handed-over result lets a close through: once it has been in sight
// for a second, or once the window has been on the screen for five seconds,
// whichever comes first; a window not shown stops both clocks.
#include "app/hold_times.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velko::app {
namespace {

using namespace std::chrono_literals;

TEST(HoldTimes, AResultHoldsUntilASecondInSightOrFiveSecondsShown) {
  // A frame presented `at` after the start, in sight or not; or a frame not painted.
  struct Step {
    std::chrono::milliseconds at;
    enum { InSight, NotInSight, Unseen } what;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::chrono::milliseconds asked;  // when a close comes, after the start
    bool ended;
  };
  const auto in = Step{0ms, Step::InSight};
  const Case cases[] = {
      {"never presented", {}, 60s, false},
      {"in sight for less than a second", {in}, 1099ms, false},
      {"in sight for a second and the frame's way", {in}, 1100ms, true},
      {"in sight from its third frame", {{0ms, Step::NotInSight}, {32ms, Step::InSight}}, 1100ms, false},
      {"in sight, covered, in sight again", {in, {500ms, Step::NotInSight}, {900ms, Step::InSight}}, 1600ms, false},
      {"in sight again for a second", {in, {500ms, Step::NotInSight}, {900ms, Step::InSight}}, 2000ms, true},
      {"never in sight, shown for less than five seconds", {{0ms, Step::NotInSight}}, 4999ms, false},
      {"never in sight, shown for five seconds", {{0ms, Step::NotInSight}}, 5s, true},
      {"minimised meanwhile: shown for five seconds since",
       {{0ms, Step::NotInSight}, {3s, Step::Unseen}, {4s, Step::NotInSight}},
       8999ms,
       false},
      {"minimised meanwhile, then five seconds shown",
       {{0ms, Step::NotInSight}, {3s, Step::Unseen}, {4s, Step::NotInSight}},
       9s,
       true},
      {"minimised while in sight", {in, {600ms, Step::Unseen}}, 2s, false},
  };
  const HoldTime start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HoldTimes t;
    for (const Step& s : c.steps) {
      if (s.what == Step::Unseen)
        t.unseen();
      else
        t.presented(start + s.at, s.what == Step::InSight);
    }
    EXPECT_EQ(t.ended(start + c.asked), c.ended);
    // The frame asked for at the deadline finds it ended.
    if (const auto at = t.deadline()) {
      EXPECT_TRUE(t.ended(*at));
    }
  }
}

}  // namespace
}  // namespace velko::app
