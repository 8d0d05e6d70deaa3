#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/alloc_count.hpp"
#include "platform/loopback.hpp"
#include "youtube/callback_server.hpp"

namespace velko::youtube {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;
using platform::LoopbackConnection;
using platform::LoopbackListener;

// Time that moves only when the server pauses.
struct FakeTime {
  TimePoint now{};
  std::size_t pauses = 0;
  WaitClock clock() {
    return {[this] { return now; }, [this](std::chrono::milliseconds d) {
              now += d;
              ++pauses;
            }};
  }
};

// A browser's connection as a script: bytes that arrive at given times, then
// optionally the peer's close. What the server does to it is recorded.
struct Script {
  struct Piece {
    std::chrono::milliseconds at;
    std::string bytes;
  };
  std::chrono::milliseconds connects_at{0};
  std::vector<Piece> pieces;
  std::optional<std::chrono::milliseconds> closes_at;
};
struct Seen {
  std::string written;
  bool closed = false;
  std::size_t reads = 0;
  std::size_t bytes_read = 0;
  TimePoint closed_at{};
};

class FakeConnection final : public LoopbackConnection {
 public:
  FakeConnection(const Script& s, Seen& seen, FakeTime& t, TimePoint start)
      : script_(s), seen_(seen), time_(t), start_(start) {}
  ~FakeConnection() override {
    seen_.closed = true;
    seen_.closed_at = time_.now;
  }
  bool set_blocking_with_timeouts(std::chrono::milliseconds) override { return true; }
  bool set_non_blocking() override { return true; }
  long read(char* buf, std::size_t n) override {
    ++seen_.reads;
    const auto elapsed = time_.now - start_;
    while (next_ < script_.pieces.size() && script_.pieces[next_].at <= elapsed) {
      const std::string& b = script_.pieces[next_].bytes;
      if (offset_ < b.size()) {
        const std::size_t k = std::min(n, b.size() - offset_);
        std::copy_n(b.data() + offset_, k, buf);
        offset_ += k;
        seen_.bytes_read += k;
        return static_cast<long>(k);
      }
      ++next_;
      offset_ = 0;
    }
    if (next_ == script_.pieces.size() && script_.closes_at && *script_.closes_at <= elapsed) return 0;
    return kWouldBlock;
  }
  bool write_all(std::string_view bytes) override {
    seen_.written += bytes;
    return true;
  }

 private:
  const Script& script_;
  Seen& seen_;
  FakeTime& time_;
  TimePoint start_;
  std::size_t next_ = 0, offset_ = 0;
};

class FakeListener final : public LoopbackListener {
 public:
  FakeListener(const std::vector<Script>& scripts, FakeTime& t) : scripts_(scripts), seen_(scripts.size()), time_(t) {}
  bool set_non_blocking() override { return true; }
  std::optional<std::uint16_t> local_port() override { return 5555; }
  Accept accept(std::unique_ptr<LoopbackConnection>& out) override {
    if (next_ == scripts_.size() || time_.now - TimePoint{} < scripts_[next_].connects_at) return Accept::WouldBlock;
    out = std::make_unique<FakeConnection>(scripts_[next_], seen_[next_], time_, time_.now);
    ++next_;
    return Accept::Connection;
  }
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  const std::vector<Script>& scripts_;
  std::vector<Seen> seen_;
  FakeTime& time_;
  std::size_t next_ = 0;
};

std::string request(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }
const std::string kGood = request("/callback?state=st4te&code=c0de");

std::string status_line(const std::string& written) { return written.substr(0, written.find("\r\n")); }

// Each connection keeps its own deadlines: 400 ms without a byte, 2 s for the
// whole head; one that misses them is closed without an answer while the
// others go on being read.
TEST(CallbackServer, ConnectionDeadlinesTable) {
  struct Case {
    const char* what;
    Script script;
    const char* status;  // nullptr: closed without an answer
    std::chrono::milliseconds closed_by;
  };
  std::vector<Script::Piece> trickle, slow_but_whole;
  const std::string head = request("/favicon.ico");
  for (std::size_t i = 0; i + 1 < head.size(); ++i) trickle.push_back({std::chrono::milliseconds(300 * i), head.substr(i, 1)});
  for (std::size_t i = 0; i < 5; ++i)
    slow_but_whole.push_back({std::chrono::milliseconds(350 * i), head.substr(i * head.size() / 5, (i + 1) * head.size() / 5 - i * head.size() / 5)});
  const Case cases[] = {
      {"silent", {0ms, {}, {}}, nullptr, 450ms},
      {"closes at once", {0ms, {}, 0ms}, nullptr, 50ms},
      {"one byte each 300 ms", {0ms, trickle, {}}, nullptr, 2050ms},
      {"whole head within 2 s", {0ms, slow_but_whole, {}}, "HTTP/1.1 404 Not Found", 1450ms},
      {"head then close", {0ms, {{0ms, head}}, 0ms}, "HTTP/1.1 404 Not Found", 50ms},
      {"head cut short by a close", {0ms, {{0ms, head.substr(0, 20)}}, 100ms}, nullptr, 150ms},
      {"no empty line", {0ms, {{0ms, std::string(9000, 'G')}}, {}}, nullptr, 50ms},
      {"head of 8192 bytes", {0ms, {{0ms, "GET /x" + std::string(8192 - 6 - 4, 'a') + "\r\n\r\n"}}, {}},
       "HTTP/1.1 404 Not Found", 50ms},
      {"head of 8193 bytes", {0ms, {{0ms, "GET /x" + std::string(8193 - 6 - 4, 'a') + "\r\n\r\n"}}, {}}, nullptr, 50ms},
  };
  for (const auto& c : cases) {
    FakeTime t;
    // The case's connection, then the browser's callback once the case is over.
    std::vector<Script> scripts = {c.script, {3000ms, {{0ms, kGood}}, {}}};
    FakeListener listener(scripts, t);
    CancelFlag cancel{false};
    Result<std::string> r = serve_oauth_callback(listener, 5555, "st4te", cancel, t.clock());
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(*r, "c0de");
    const Seen& s = listener.seen()[0];
    EXPECT_TRUE(s.closed) << c.what;
    if (c.status) {
      EXPECT_EQ(status_line(s.written), c.status) << c.what;
    } else {
      EXPECT_EQ(s.written, "") << c.what;
    }
    EXPECT_LE(s.closed_at - TimePoint{}, c.closed_by) << c.what;
    EXPECT_GE(s.closed_at - TimePoint{}, c.closed_by - 100ms) << c.what;
  }
}

// Connections that send nothing do not hold off the browser: its callback is
// answered while they are all still open.
TEST(CallbackServer, SilentConnectionsDoNotHoldOffTheCallback) {
  FakeTime t;
  std::vector<Script> scripts(5, Script{0ms, {}, {}});
  scripts.push_back({0ms, {{0ms, kGood}}, {}});
  FakeListener listener(scripts, t);
  CancelFlag cancel{false};
  Result<std::string> r = serve_oauth_callback(listener, 5555, "st4te", cancel, t.clock());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "c0de");
  EXPECT_TRUE(listener.seen()[5].written.starts_with("HTTP/1.1 200 OK"));
  // Closed only when the wait ended, with no answer.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(listener.seen()[i].written, "");
  EXPECT_LT(t.now - TimePoint{}, 400ms);
}

// The same over real sockets, with time standing still so that no deadline
// can pass: connections that send nothing are still open after another
// request has been answered, and the callback then ends the wait.
TEST(CallbackServer, RealSocketsAreReadSideBySide) {
  auto listener = platform::bind_loopback_listener();
  ASSERT_TRUE(listener && listener->set_non_blocking());
  const std::uint16_t port = *listener->local_port();
  CancelFlag cancel{false};
  const WaitClock frozen{[] { return TimePoint{}; }, [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); }};
  std::optional<Result<std::string>> outcome;
  std::thread server([&] { outcome.emplace(serve_oauth_callback(*listener, port, "st4te", cancel, frozen)); });
  struct Stop {
    CancelFlag& cancel;
    std::thread& server;
    ~Stop() {
      cancel = true;
      if (server.joinable()) server.join();
    }
  } stop{cancel, server};
  auto exchange = [&](const std::string& bytes) {
    auto c = platform::connect_loopback(port);
    std::string out;
    if (!c || !c->set_blocking_with_timeouts(10s) || !c->write_all(bytes)) return out;
    char buf[1024];
    for (long n; (n = c->read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  };
  std::vector<std::unique_ptr<LoopbackConnection>> silent;
  for (int i = 0; i < 5; ++i) {
    silent.push_back(platform::connect_loopback(port));
    ASSERT_TRUE(silent.back());
  }
  EXPECT_EQ(status_line(exchange(request("/favicon.ico"))), "HTTP/1.1 404 Not Found");
  for (auto& c : silent) {
    ASSERT_TRUE(c->set_non_blocking());
    char b;
    EXPECT_EQ(c->read(&b, 1), LoopbackConnection::kWouldBlock);
  }
  EXPECT_EQ(status_line(exchange(kGood)), "HTTP/1.1 200 OK");
  server.join();
  ASSERT_TRUE(outcome && outcome->ok());
  EXPECT_EQ(**outcome, "c0de");
}

TEST(CallbackServer, WaitEndsAfterFiveMinutes) {
  FakeTime t;
  std::vector<Script> scripts;
  FakeListener listener(scripts, t);
  CancelFlag cancel{false};
  Result<std::string> r = serve_oauth_callback(listener, 5555, "st4te", cancel, t.clock());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Время входа в Google истекло.");
  EXPECT_EQ(t.now - TimePoint{}, 300s);
}

// Bounded fuzzing with a fixed seed: heads made of mutated callbacks and
// random bytes, cut into random pieces that arrive at random times. The server
// answers a connection at most once, ends the wait exactly on the first good
// callback, and reads each connection with work in proportion to its bytes
// and the time it stays open.
TEST(CallbackServerFuzz, RandomHeadsAndTimings) {
  const std::vector<std::string> seeds = {
      kGood,
      request("/callback?state=st4te&code="),
      request("/callback?state=wrong&code=c"),
      request("/callback?error=access_denied&state=st4te"),
      request("/callback?state=st4%74e&code=%FF%00+x"),
      "POST /callback?state=st4te&code=c HTTP/1.1\r\n\r\n",
      "GET /callback?state=st4te&code=c\r\n\r\n",
      "\r\n\r\n",
  };
  std::mt19937 rng(1214);
  for (int round = 0; round < 400; ++round) {
    std::vector<Script> scripts;
    std::vector<std::string> heads;
    std::size_t total_bytes = 0;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) {
      std::string h = seeds[rng() % seeds.size()];
      for (int e = static_cast<int>(rng() % 4); e > 0 && !h.empty(); --e) {
        const std::size_t at = rng() % h.size();
        switch (rng() % 3) {
          case 0:
            h[at] = static_cast<char>(rng());
            break;
          case 1:
            h.erase(at, 1 + rng() % 4);
            break;
          default:
            h.insert(at, std::string(rng() % 3 == 0 ? 600 + rng() % 9000 : 1 + rng() % 8, "a\r\n?&=%"[rng() % 7]));
        }
      }
      Script s{std::chrono::milliseconds(rng() % 3000), {}, {}};
      std::size_t pos = 0;
      std::chrono::milliseconds at{0};
      while (pos < h.size()) {
        const std::size_t len = 1 + rng() % (h.size() - pos);
        s.pieces.push_back({at, h.substr(pos, len)});
        pos += len;
        at += std::chrono::milliseconds(rng() % 500);
      }
      if (rng() % 3 == 0) s.closes_at = at + std::chrono::milliseconds(rng() % 500);
      total_bytes += h.size();
      heads.push_back(std::move(h));
      scripts.push_back(std::move(s));
    }
    FakeTime t;
    FakeListener listener(scripts, t);
    CancelFlag cancel{false};
    std::optional<Result<std::string>> r;
    velko::test::AllocCount cost;
    {
      velko::test::CountAllocations count;
      r.emplace(serve_oauth_callback(listener, 5555, "st4te", cancel, t.clock()));
      cost = count.so_far();
    }
    bool ended = false;
    for (std::size_t k = 0; k < scripts.size(); ++k) {
      const Seen& s = listener.seen()[k];
      const std::string& w = s.written;
      // At most one answer, and only to a head that ended with an empty line.
      EXPECT_LE(w.empty() ? 0 : 1, static_cast<int>(heads[k].find("\r\n\r\n") != std::string::npos));
      if (w.starts_with("HTTP/1.1 200 OK")) {
        EXPECT_FALSE(ended);
        ended = true;
        const CallbackAnswer a = answer_callback(heads[k].substr(0, heads[k].find("\r\n\r\n") + 4), 5555, "st4te");
        if (a.then == CallbackAnswer::Then::Code) {
          EXPECT_TRUE(r->ok() && **r == a.code);
        } else {
          EXPECT_EQ(r->error(), "Доступ к YouTube не предоставлен.");
        }
      }
      EXPECT_LE(s.bytes_read, heads[k].size());
      // Each read brings bytes, or ends this connection's turn in a pass; a
      // pass either pauses or follows progress on some connection.
      EXPECT_LE(s.reads, s.bytes_read + t.pauses + total_bytes + 2 * scripts.size() + 2);
    }
    if (!ended) {
      EXPECT_EQ(r->error(), "Время входа в Google истекло.");
    }
    EXPECT_LE(cost.calls, 4 * total_bytes + 64 * scripts.size() + 64);
  }
}

}  // namespace
}  // namespace velko::youtube
