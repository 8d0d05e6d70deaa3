#pragma once
// A click acts on what the user aimed at. What lies under a resting pointer can
// change without the user's doing: a job that ends swaps its cancel button for
// the folder button, a window opens where another one closed. (The jobs
// themselves stay put under a resting pointer: ui/workspace/workspace_status.hpp.) A press on such a newcomer is not given to the toolkit
// (nor is its release) while it has been under the pointer for less than
// kSettle, and the second press of a double click goes only to what the first
// one went to. A pointer that moved onto a control has aimed at it.
#include <imgui.h>

#include <chrono>

namespace velko::ui {

// What lies under the pointer in a painted frame: the control (0 for none),
// the window it is in and the topmost modal window.
struct AimTarget {
  ImGuiID item = 0, window = 0, modal = 0;
  friend bool operator==(const AimTarget&, const AimTarget&) = default;
};

class AimGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSettle{300};
  // Pixels the pointer may wander and still count as resting.
  static constexpr float kRestRadius = 4;

  // After each painted frame: what it shows under the pointer, and where the pointer is.
  void painted(const AimTarget& under, ImVec2 pointer, Clock::time_point now);
  // A mouse button went down at `pointer`, the `clicks`-th press of a multiple
  // click. False: the press is dropped, and its release with it.
  bool press(int button, ImVec2 pointer, int clicks, Clock::time_point now);
  // A mouse button went up; false when its press was dropped.
  bool release(int button);

 private:
  bool rests_at(ImVec2 pointer) const;

  bool have_frame_ = false;
  AimTarget target_;
  ImVec2 anchor_;                 // where the pointer rests
  Clock::time_point since_{};    // the target came under the resting pointer then
  bool aimed_ = true;             // the pointer moved onto the target
  bool last_press_known_ = false;  // the last press went to a target shown under a resting pointer
  bool last_press_dropped_ = false;
  AimTarget last_press_target_;
  unsigned dropped_buttons_ = 0;
};

// The main window's guard. A new window starts it afresh.
AimGuard& aim_guard();
void reset_aim_guard();
// What lies under the pointer in the frame being built, read at its end.
AimTarget aim_target_of_frame();

}  // namespace velko::ui
