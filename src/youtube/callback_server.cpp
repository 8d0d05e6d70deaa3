/*
 * Serves the browser's redirect on the loopback port: serve_oauth_callback polls a non-blocking
 * listener, keeps each accepted connection in an Open entry, feeds its bytes to a
 * RequestHeadReader, and passes each finished head to answer_callback, which picks the reply and
 * whether the wait ends. The wait ends with the code, a denial, a listener failure, cancellation
 * or the overall deadline. Each connection has two deadlines of its own: give_up, fixed when it is
 * accepted, and read_by, pushed forward by every read that brings data. Time and sleep come from
 * the WaitClock, so a test can drive the loop.
 */
#include "youtube/callback_server.hpp"

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/text.hpp"
#include "youtube/auth.hpp"
#include "youtube/url.hpp"

namespace velko::youtube {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The whole wait, counted from the first clock.now() in serve_oauth_callback and checked at the
// start of every pass.
constexpr auto kSignInTime = 300s;
constexpr auto kReadTimeout = 400ms;  // a connection that sends nothing for this long is dropped
constexpr auto kConnectionTime = 2s;  // and one that has not sent its head within this
// Slept only after a pass that accepted, read and closed nothing.
constexpr auto kIdlePause = 50ms;
// Connections read at once; beyond this the oldest gives way to the newest.
constexpr std::size_t kMaxOpen = 64;

// give_up is accept time plus 2 s; read_by starts at accept time plus 400 ms and moves to now plus
// 400 ms after each read with data.
struct Open {
  std::unique_ptr<platform::LoopbackConnection> conn;
  RequestHeadReader head;
  Clock::time_point give_up;
  Clock::time_point read_by;
};

// status and page are views, and every call here passes string literals, so the returned answer
// never dangles.
CallbackAnswer answer(std::string_view status, std::string_view page,
                      CallbackAnswer::Then then = CallbackAnswer::Then::GoOn, std::string code = {}) {
  CallbackAnswer a;
  a.status = status;
  a.page = page;
  a.then = then;
  a.code = std::move(code);
  return a;
}

}  // namespace

WaitClock steady_wait_clock() {
  return {[] { return Clock::now(); }, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

// Example: buf_ holds "ab\r\n\r" (5 bytes) and "\n" arrives; from is 2, and the search from index
// 2 finds the empty line across the join.
void RequestHeadReader::add(std::string_view bytes) {
  // Only the new bytes and the three before them can complete the empty line.
  const std::size_t from = buf_.size() < 3 ? 0 : buf_.size() - 3;
  buf_.append(bytes);
  if (buf_.find("\r\n\r\n", from) != std::string::npos) ended_ = true;
}

// The request line is split as method, space, target. Checks run in order: method, path, URL,
// state, then error, then code, so a redirect with a wrong state never ends the wait. Example:
// "GET /callback?state=s&code=abc HTTP/1.1" with expected "s" gives 200 and Then::Code with "abc".
CallbackAnswer answer_callback(std::string_view head_bytes, std::uint16_t port, std::string_view expected_state) {
  std::string head = text::utf8_lossy(head_bytes);
  std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  std::size_t sp = line.find(' ');
  std::string_view method = line.substr(0, sp);
  std::string_view target;
  // With no space the target stays empty and the path check answers 404.
  if (sp != std::string_view::npos) {
    std::string_view after = line.substr(sp + 1);
    target = after.substr(0, after.find(' '));
  }
  if (method != "GET") return answer("405 Method Not Allowed", "Only GET is accepted.");
  // Only the part before '?' is compared, so "/callback?x=1" passes and "/callback/x" does not.
  if (target.substr(0, target.find('?')) != "/callback") return answer("404 Not Found", "Unknown path.");
  std::optional<Url> u = parse_url("http://127.0.0.1:" + std::to_string(port) + std::string(target));
  if (!u) return answer("400 Bad Request", "Malformed request.");
  std::optional<std::string> code, state;
  bool error = false;
  // A repeated name keeps its last value; an "error" parameter counts whatever its value.
  for (auto& [name, value] : parse_form(u->query.value_or(""))) {
    if (name == "code") code = value;
    if (name == "state") state = value;
    if (name == "error") error = true;
  }
  if (!state || *state != expected_state) return answer("400 Bad Request", "Неверный код состояния. Вернитесь в Velko.");
  if (error) return answer("200 OK", "Доступ не предоставлен. Вернитесь в Velko.", CallbackAnswer::Then::Denied);
  if (code && !code->empty())
    return answer("200 OK", "Код передан. Закройте вкладку и вернитесь в Velko.", CallbackAnswer::Then::Code, std::move(*code));
  return answer("400 Bad Request", "Missing code.");
}

Result<std::string> serve_oauth_callback(platform::LoopbackListener& listener, std::uint16_t port,
                                         std::string_view expected_state, const CancelFlag& cancel,
                                         const WaitClock& clock) {
  const auto deadline = clock.now() + kSignInTime;
  std::vector<Open> open;
  for (;;) {
    const auto now = clock.now();
    if (now >= deadline) return fail("Время входа в Google истекло.");
    if (cancel.load(std::memory_order_relaxed)) return fail("Вход в Google отменён.");
    bool busy = false;

    // At most kMaxOpen accepts a pass, so a burst of connections cannot keep the loop from
    // reading.
    for (std::size_t taken = 0; taken < kMaxOpen; ++taken) {
      std::unique_ptr<platform::LoopbackConnection> conn;
      auto accepted = listener.accept(conn);
      if (accepted == platform::LoopbackListener::Accept::WouldBlock) break;
      if (accepted == platform::LoopbackListener::Accept::Failed)
        return fail("Локальное подключение для входа в Google прервано.");
      busy = true;
      // A connection that cannot be made non-blocking is destroyed here, unread.
      if (!conn->set_non_blocking()) continue;
      // The vector keeps accept order, so the front is the oldest.
      if (open.size() == kMaxOpen) open.erase(open.begin());
      open.push_back({std::move(conn), {}, now + kConnectionTime, now + kReadTimeout});
    }

    for (std::size_t i = 0; i < open.size();) {
      Open& o = open[i];
      bool ended = false, failed = false;
      while (o.head.wants_more()) {
        char buf[kRequestReadSize];
        long n = o.conn->read(buf, sizeof buf);
        if (n == platform::LoopbackConnection::kWouldBlock) break;
        busy = true;
        // Zero is the peer closing, a negative count an error; after an error nothing is written
        // back.
        if (n <= 0) {
          ended = true;
          failed = n < 0;
          break;
        }
        o.head.add(std::string_view(buf, static_cast<std::size_t>(n)));
        o.read_by = now + kReadTimeout;
      }
      // A connection is finished when its head is complete or over the limit, the peer closed, or
      // either deadline passed.
      if (!o.head.wants_more() || ended || now >= o.give_up || now >= o.read_by) {
        if (!failed && o.head.answerable()) {
          CallbackAnswer a = answer_callback(o.head.bytes(), port, expected_state);
          (void)o.conn->set_blocking_with_timeouts(kReadTimeout);
          write_callback_page(*o.conn, a.status, a.page);
          // Any other answer, such as a wrong path or state, is sent and the wait goes on; on
          // return, the remaining connections close with the vector.
          if (a.then == CallbackAnswer::Then::Code) return std::move(a.code);
          if (a.then == CallbackAnswer::Then::Denied) return fail("Доступ к YouTube не предоставлен.");
        }
        // Closed without an answer unless one was written above.
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        busy = true;
        continue;
      }
      ++i;
    }
    if (!busy) clock.sleep(kIdlePause);
  }
}

}  // namespace velko::youtube
