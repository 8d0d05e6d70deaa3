#pragma once
// When a handed-over result lets a close through. A request another start was
// told "Accepted" for holds a close while it is on its way; once carried out,
// until what it ended in has been in sight for a second, can no longer be
// shown, or the window has been on the screen for five seconds since. In no
// state (a long import, a window that paints nothing) does anything handed
// over hold a close longer than ten seconds of the clock after the latest
// request was accepted.
// HoldTimes keeps the two clocks of that rule for one result; the App judges
// "in sight" (ui::in_sight_in_window), "can no longer be shown" and the bound.
#include <chrono>
#include <optional>

namespace velko::app {

using HoldTime = std::chrono::steady_clock::time_point;

// A second for the person, and a little for the frame's way to the screen
// after it was handed over.
inline constexpr std::chrono::milliseconds kHoldSeenFor{1100};
// However it is covered, scrolled or squeezed, a result holds no longer than
// this of the window on the screen.
inline constexpr std::chrono::milliseconds kHoldShownAtMost{5000};
// Whatever is still on its way or unseen, the close goes through this long
// after the latest acceptance: the user is never kept for minutes.
inline constexpr std::chrono::milliseconds kHandOversHoldAtMost{10000};

class HoldTimes {
 public:
  // A painted frame was handed to the screen at `now`; the result was in
  // sight in it, or not.
  void presented(HoldTime now, bool in_sight);
  // A frame that was not painted: the window is minimised or hidden.
  void unseen();
  bool ended(HoldTime now) const;
  // When it ends if the screen stays as it is; none while the window is not shown.
  std::optional<HoldTime> deadline() const;

 private:
  std::optional<HoldTime> shown_since_;
  std::optional<HoldTime> in_sight_since_;
};

}  // namespace velko::app
