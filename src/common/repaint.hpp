#pragma once
// How workers ask the GUI to paint again. Any thread may call it.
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
