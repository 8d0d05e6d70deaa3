/*
 * Checks AimGuard, which decides whether a mouse press reaches the toolkit. taken() replays a
 * script of painted frames (the target under the pointer, the pointer and the time) together with
 * presses in time order, and compares each press's verdict with the expected list. The cases cover
 * a control that appears under a resting pointer, a pointer that moved, and the second click of a
 * double click. A second test checks which releases are swallowed.
 */
#include "ui/aim.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velko::ui {
namespace {

using namespace std::chrono_literals;
using Clock = AimGuard::Clock;

// The targets the scripts use. The cases put kNothing in a frame where the control went away.
constexpr AimTarget kCancel{11, 1, 0}, kFolder{12, 1, 0}, kNothing{0, 1, 0}, kJoinClose{21, 2, 9};

// What the window painted: the target under the pointer, the pointer, the time.
struct Painted {
  AimTarget under;
  ImVec2 at;
  int ms;
};
struct Press {
  ImVec2 at;
  int ms;
  int clicks = 1;
};

Clock::time_point at_ms(int ms) { return Clock::time_point{} + std::chrono::milliseconds(ms); }

// Which presses of the script the guard gives to the toolkit.
std::vector<bool> taken(const std::vector<Painted>& frames, const std::vector<Press>& presses) {
  AimGuard g;
  std::vector<bool> out;
  std::size_t f = 0;
  for (const Press& p : presses) {
    // Every frame painted at or before the press's time is fed first, so a frame and a press with
    // the same ms count the frame as already shown.
    while (f < frames.size() && frames[f].ms <= p.ms) {
      g.painted(frames[f].under, frames[f].at, at_ms(frames[f].ms));
      ++f;
    }
    out.push_back(g.press(0, p.at, p.clicks, at_ms(p.ms)));
    // Each press is released at once, so the swallowed release of a dropped press never carries
    // over into the next press's verdict.
    g.release(0);
  }
  return out;
}

TEST(AimGuard, APressGoesOnlyToWhatTheUserAimedAt) {
  const ImVec2 rest(100, 100), near(102, 102), away(160, 100);
  struct Case {
    const char* what;
    std::vector<Painted> frames;
    std::vector<Press> presses;
    std::vector<bool> taken;
  };
  // In the second case the folder appears under the resting pointer at 1000 ms. The presses at
  // 1100 and 1299 are dropped and the one at 1300 is taken, so there the wait runs 300 ms from
  // that frame.
  const Case cases[] = {
      {"the first frame shows what is there", {{kCancel, rest, 0}}, {{rest, 10}}, {true}},
      {"a control that came under the resting pointer waits",
       {{kCancel, rest, 0}, {kFolder, rest, 1000}},
       {{rest, 1100}, {rest, 1299}, {rest, 1300}},
       {false, false, true}},
      {"a pointer wandering a little still rests",
       {{kCancel, rest, 0}, {kFolder, near, 1000}},
       {{near, 1100}},
       {false}},
      {"a control that went away leaves nothing to wait for",
       {{kCancel, rest, 0}, {kNothing, rest, 1000}, {kCancel, rest, 1400}},
       {{rest, 1500}, {rest, 1700}},
       {false, true}},
      {"a pointer that moved onto a control has aimed at it",
       {{kCancel, away, 0}, {kFolder, rest, 1000}},
       {{rest, 1010}},
       {true}},
      {"a pointer that moved after the control came has aimed at it",
       {{kCancel, rest, 0}, {kFolder, rest, 1000}, {kFolder, away, 1050}},
       {{away, 1060}},
       {true}},
      {"a press away from the pointer of the last frame was aimed anew",
       {{kCancel, rest, 0}, {kFolder, rest, 1000}},
       {{away, 1010}},
       {true}},
      {"a double click on a control that stays goes to it twice",
       {{kCancel, rest, 0}},
       {{rest, 1000}, {rest, 1200, 2}},
       {true, true}},
      {"the second click goes only to what the first one hit",
       {{kCancel, rest, 0}, {kNothing, rest, 1010}, {kJoinClose, rest, 1020}},
       {{rest, 1000}, {rest, 1400, 2}},
       {true, false}},
      {"after a dropped first click the second one goes nowhere either",
       {{kCancel, rest, 0}, {kJoinClose, rest, 1000}},
       {{rest, 1100}, {rest, 1400, 2}},
       {false, false}},
      {"a double click aimed anew is taken",
       {{kCancel, rest, 0}, {kJoinClose, away, 1010}},
       {{rest, 1000}, {away, 1020, 2}},
       {true, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(taken(c.frames, c.presses), c.taken) << c.what;
}

TEST(AimGuard, TheReleaseOfADroppedPressIsDroppedToo) {
  AimGuard g;
  g.painted(kCancel, ImVec2(5, 5), at_ms(0));
  g.painted(kFolder, ImVec2(5, 5), at_ms(100));
  // The folder came under the unmoved pointer 10 ms earlier, so this press is dropped. Its
  // button-0 release is then swallowed once, while button 1's release passes. A press 390 ms later
  // is taken along with its release.
  ASSERT_FALSE(g.press(0, ImVec2(5, 5), 1, at_ms(110)));
  EXPECT_TRUE(g.release(1)) << "another button's release";
  EXPECT_FALSE(g.release(0));
  EXPECT_TRUE(g.release(0)) << "only once";
  ASSERT_TRUE(g.press(0, ImVec2(5, 5), 1, at_ms(500)));
  EXPECT_TRUE(g.release(0));
}

}  // namespace
}  // namespace velko::ui
