#pragma once
// The loopback HTTP server that takes the browser's redirect at the end of a
// Google sign-in. Connections are read side by side, each under deadlines of
// its own, so a connection that sends nothing cannot hold off the browser's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/loopback.hpp"
#include "youtube/events.hpp"

namespace velko::youtube {

// The clock the waits are measured by and the pause between idle passes: the
// steady clock and a real sleep, or a test's.
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
WaitClock steady_wait_clock();

inline constexpr std::size_t kRequestHeadLimit = 8192;
inline constexpr std::size_t kRequestReadSize = 512;

// One request head as its bytes arrive.
class RequestHeadReader {
 public:
  void add(std::string_view bytes);
  // True while a further read may still add to the head.
  bool wants_more() const { return !ended_ && buf_.size() < kRequestHeadLimit; }
  // The head ended with an empty line within the size limit: it gets an answer.
  bool answerable() const { return ended_ && buf_.size() <= kRequestHeadLimit; }
  const std::string& bytes() const { return buf_; }

 private:
  std::string buf_;
  bool ended_ = false;
};

// What the server answers to one request head, and whether the wait ends.
struct CallbackAnswer {
  enum class Then { GoOn, Code, Denied };
  std::string_view status;
  std::string_view page;
  Then then = Then::GoOn;
  std::string code;
};
CallbackAnswer answer_callback(std::string_view head, std::uint16_t port, std::string_view expected_state);

// The authorization code, or why the sign-in ended without one.
Result<std::string> serve_oauth_callback(platform::LoopbackListener& listener, std::uint16_t port,
                                         std::string_view expected_state, const CancelFlag& cancel,
                                         const WaitClock& clock);

}  // namespace velko::youtube
