/*
 * Keeps two start times for one handed-over result: when the window was first shown, and when the
 * result came into sight. deadline is the earlier of the shown time plus kHoldShownAtMost and the
 * in-sight time plus kHoldSeenFor.
 */
#include "app/hold_times.hpp"

#include <algorithm>

namespace velko::app {

void HoldTimes::presented(HoldTime now, bool in_sight) {
  if (!shown_since_) shown_since_ = now;
  // A frame out of sight restarts the in-sight clock, so the time seen must be unbroken.
  if (!in_sight)
    in_sight_since_.reset();
  else if (!in_sight_since_)
    in_sight_since_ = now;
}

void HoldTimes::unseen() {
  shown_since_.reset();
  in_sight_since_.reset();
}

bool HoldTimes::ended(HoldTime now) const {
  const std::optional<HoldTime> at = deadline();
  return at && now >= *at;
}

std::optional<HoldTime> HoldTimes::deadline() const {
  if (!shown_since_) return std::nullopt;
  HoldTime at = *shown_since_ + kHoldShownAtMost;
  if (in_sight_since_) at = std::min(at, *in_sight_since_ + kHoldSeenFor);
  return at;
}

}  // namespace velko::app
