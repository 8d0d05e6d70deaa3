/*
 * Runs a cancel callback at most once, from whichever thread writes the cancel cell, and lets
 * stop() disarm it.
 */
#include "export/cancel_watch.hpp"

#include <mutex>
#include <utility>

namespace velko::exporting {

struct CancelWatch::State {
  std::mutex m;
  bool stopped = false;
  bool fired = false;
  std::function<void()> on_cancel;
  CancelReceiver cell;
  std::uint64_t listener = 0;
};

namespace {

void check_cancel(CancelWatch::State& st) {
  if (st.cell.borrow() != CancelState::CancelRequested && !st.cell.is_closed()) return;
  std::lock_guard lk(st.m);
  // The callback runs with the lock held, so stop() takes the lock only after a running callback
  // has finished.
  if (st.stopped || st.fired) return;
  st.fired = true;
  auto f = std::move(st.on_cancel);
  st.on_cancel = nullptr;
  if (f) f();
}

}  // namespace

CancelWatch::CancelWatch(CancelReceiver cancel, std::function<void()> on_cancel)
    : state_(std::make_shared<State>()) {
  state_->on_cancel = std::move(on_cancel);
  state_->cell = std::move(cancel);
  // The writer of the cell runs the check; the state outlives the listener.
  state_->listener = state_->cell.listen([st = state_.get()] { check_cancel(*st); });
  // This direct check catches a cell that was already cancelled or closed before the listener was
  // added.
  check_cancel(*state_);
}

bool CancelWatch::stop() {
  if (!state_) return false;
  bool fired;
  {
    std::lock_guard lk(state_->m);
    state_->stopped = true;
    state_->on_cancel = nullptr;
    fired = state_->fired;
  }
  state_->cell.unlisten(std::exchange(state_->listener, 0));
  return fired;
}

}  // namespace velko::exporting
