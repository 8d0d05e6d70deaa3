#include "ui/aim.hpp"

#include <imgui_internal.h>

#include <cmath>

namespace velko::ui {

namespace {

bool valid(ImVec2 p) { return p.x > -FLT_MAX / 2 && p.y > -FLT_MAX / 2; }

}  // namespace

bool AimGuard::rests_at(ImVec2 pointer) const {
  if (valid(pointer) != valid(anchor_)) return false;
  if (!valid(pointer)) return true;
  return std::hypot(pointer.x - anchor_.x, pointer.y - anchor_.y) <= kRestRadius;
}

void AimGuard::painted(const AimTarget& under, ImVec2 pointer, Clock::time_point now) {
  if (!have_frame_) {
    // What the window shows first was not slid under anyone's pointer.
    have_frame_ = true;
    target_ = under;
    anchor_ = pointer;
    aimed_ = true;
    return;
  }
  const bool rests = rests_at(pointer);
  if (!rests) {
    // The user moved: what is under the pointer now is what they aim at.
    anchor_ = pointer;
    aimed_ = true;
  }
  if (under == target_) return;
  target_ = under;
  aimed_ = !rests;
  since_ = now;
}

bool AimGuard::press(int button, ImVec2 pointer, int clicks, Clock::time_point now) {
  bool take = true;
  const bool known = have_frame_ && rests_at(pointer);
  if (known && !aimed_) {
    // The last painted frame shows what lies under the pointer; it came there
    // by itself, not by the user's aim.
    if (now - since_ < kSettle) take = false;
    // A double click's later press goes only where its first one went.
    if (clicks >= 2 && last_press_known_ && (last_press_dropped_ || !(last_press_target_ == target_))) take = false;
  }
  last_press_known_ = known;
  last_press_target_ = target_;
  last_press_dropped_ = !take;
  const unsigned bit = 1u << (button & 31);
  if (take)
    dropped_buttons_ &= ~bit;
  else
    dropped_buttons_ |= bit;
  return take;
}

bool AimGuard::release(int button) {
  const unsigned bit = 1u << (button & 31);
  if (!(dropped_buttons_ & bit)) return true;
  dropped_buttons_ &= ~bit;
  return false;
}

AimGuard& aim_guard() {
  static AimGuard guard;
  return guard;
}

void reset_aim_guard() { aim_guard() = AimGuard{}; }

AimTarget aim_target_of_frame() {
  const ImGuiContext& g = *GImGui;
  AimTarget t;
  t.item = g.HoveredId;
  t.window = g.HoveredWindow ? g.HoveredWindow->ID : 0;
  if (const ImGuiWindow* modal = ImGui::GetTopMostPopupModal()) t.modal = modal->ID;
  return t;
}

}  // namespace velko::ui
