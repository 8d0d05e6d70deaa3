#pragma once
// The cancel watch of an ffmpeg run: it acts on the writer's thread of the
// job's cancel cell, without a thread of its own.
#include <functional>
#include <memory>

#include "export/status.hpp"

namespace velko::exporting {

// Calls `on_cancel` once when the cancel cell holds CancelRequested or has lost
// all its senders, unless stop() came first: at once when it already does,
// otherwise on the thread that writes the cell. No thread of its own.
class CancelWatch {
 public:
  CancelWatch(CancelReceiver cancel, std::function<void()> on_cancel);
  ~CancelWatch() { stop(); }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  // Once this returns, `on_cancel` is not running and never will. Returns
  // whether it ran.
  bool stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velko::exporting
