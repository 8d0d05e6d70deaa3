#pragma once
// How workers ask the GUI to paint again. Any thread may call it.
//
// A worker asks for its repaint after its last event, as the last thing it
// does with what it shares: the receiving side can see the work ended before
// that request has returned. So whatever a Repaint's callbacks reach must
// outlive every worker that holds a copy, not only the receiving side.
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace velko {

class Repaint {
 public:
  using Now = std::function<void()>;
  using After = std::function<void(std::chrono::milliseconds)>;

  Repaint() = default;
  explicit Repaint(Now now, After after = {}) : now_(std::move(now)), after_(std::move(after)) {}

  void request() const {
    if (now_) now_();
  }
  void request_after(std::chrono::milliseconds delay) const {
    if (after_)
      after_(delay);
    else
      request();
  }

 private:
  Now now_;
  After after_;
};

}  // namespace velko
