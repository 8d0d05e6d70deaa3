// The pipe server and the client attempt in one process, over the real pipe
// (a Unix socket on Linux).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <new>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "launch/ipc.hpp"
#include "launch/state.hpp"
#include "platform/files.hpp"
#include "support/gate.hpp"
#include "support/support.hpp"

namespace {
// Allocations above the limit fail, as they would once memory runs out; set
// only while a test sends what the server must not be able to hold.
std::atomic<std::size_t> g_allocation_limit{static_cast<std::size_t>(-1)};
}  // namespace

// Replaces the global allocation so that a test can make large ones fail. The
// compiler sees the replacement's free() beside a new-expression and takes it
// for a mismatch; the pair is the replacement's own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t n) {
  if (n > g_allocation_limit.load()) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velko::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class IpcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::uint64_t key = fnv1a64(platform::path_to_utf8(dir_.path()) + *platform::random_alphanumeric(8));
    names_ = instance_names(dir_.path(), key);
    ASSERT_TRUE(prepare_launch_folder(launch_folder(dir_.path()), true).ok());
    auto lock = platform::acquire_instance_lock(names_.mutex);
    ASSERT_TRUE(lock.lock);
    auto pipe = create_pipe(names_.pipe, true);
    ASSERT_TRUE(pipe.ok()) << pipe.error();
    token_ = *new_token();
    shared_ = std::make_shared<IpcShared>();
    shared_->token = token_;
    ASSERT_TRUE(publish_state_file(names_.state_file, token_).ok());
    auto thread = spawn_ipc_thread(names_.pipe, timeouts_, shared_, std::move(pipe).value());
    ASSERT_TRUE(thread.ok());
    server_ = std::make_unique<IpcServer>(std::move(lock.lock), names_.state_file, shared_, std::move(thread).value(),
                                          token_, names_.pipe);
    window_ = std::thread([this] { run_window(); });
    install_waker(*shared_, [this] {
      std::lock_guard lock(m_);
      ++wakes_;
      cv_.notify_all();
    });
  }
  void TearDown() override {
    {
      std::lock_guard lock(m_);
      quit_ = true;
      cv_.notify_all();
    }
    if (window_.joinable()) window_.join();
    server_.reset();
  }

  // Stands in for the window's frames: takes every queued request on each
  // wake-up while `taking` is set.
  void run_window() {
    std::unique_lock lock(m_);
    int seen = 0;
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || (taking_ && wakes_ > seen); });
      if (quit_) return;
      seen = wakes_;
      lock.unlock();
      std::vector<LaunchRequest> got;
      while (auto r = take_launch_request(*shared_)) got.push_back(std::move(*r));
      lock.lock();
      for (auto& r : got) taken_.push_back(std::move(r));
      cv_.notify_all();
    }
  }
  void set_taking(bool on) {
    std::lock_guard lock(m_);
    taking_ = on;
    ++wakes_;  // a window that starts taking looks at the queue at once
    cv_.notify_all();
  }
  // Woken by the server, until it holds n requests the window has not taken.
  // Counting wake-ups would not do: an earlier request's last ones (the
  // taking of its paths, its queueing) may still be on their way.
  bool wait_until_queued(std::size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 30s, [&] {
      std::lock_guard queue(shared_->queue_mutex);
      return shared_->queue.size() >= n;
    });
  }
  // The server wakes the window when it answers "Accepted" (the request is
  // shown from then on) and again once the request is queued.
  static constexpr int kWakesPerRequest = 2;
  // What the window took, once it holds at least n (its answer can reach the
  // second start before the window has noted the request).
  std::vector<LaunchRequest> taken(std::size_t n = 0) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, 30s, [&] { return taken_.size() >= n; });
    return taken_;
  }

  HandOverResult send(const LaunchRequest& r, const Token& id, IpcTimeouts t = {}) {
    return hand_over_once(names_.pipe, names_.state_file, r, id, t, Clock::now() + 5s);
  }
  // Retries while the single pipe instance is busy with another client.
  HandOverResult send_until_answered(const LaunchRequest& r, const Token& id) {
    const auto guard = Clock::now() + 30s;
    for (;;) {
      auto res = send(r, id);
      if (res.reply || Clock::now() > guard) return res;
      std::this_thread::sleep_for(20ms);
    }
  }

  // As a second start does: "Busy" (a full queue the window has not drained
  // yet) is tried again.
  HandOverResult send_until_not_busy(const LaunchRequest& r, const Token& id) {
    for (;;) {
      auto res = send_until_answered(r, id);
      if (res.reply != ReplyStatus::Busy) return res;
      std::this_thread::sleep_for(20ms);
    }
  }

  IpcTimeouts timeouts_;  // the server's
  test::TempDir dir_;
  InstanceNames names_;
  Token token_{};
  std::shared_ptr<IpcShared> shared_;
  std::unique_ptr<IpcServer> server_;
  std::mutex m_;
  std::condition_variable cv_;
  int wakes_ = 0;
  bool taking_ = true;
  bool quit_ = false;
  std::vector<LaunchRequest> taken_;
  std::thread window_;
};

LaunchRequest open_req(std::string_view path) {
#ifdef _WIN32
  return {{platform::to_os("C:\\v\\" + std::string(path))}, LaunchKind::Open};
#else
  return {{platform::to_os("/v/" + std::string(path))}, LaunchKind::Open};
#endif
}

Token id_of(int i) {
  Token t{};
  t[0] = static_cast<std::uint8_t>(i);
  t[1] = static_cast<std::uint8_t>(i >> 8);
  t[15] = 0x77;
  return t;
}

// The window is busy (a picker open on its thread): the request is answered
// "Accepted" once it is queued, without the window, and the window takes it
// when it comes back.
TEST_F(IpcFixture, AcceptedOnceQueuedWhileTheWindowIsBusy) {
  set_taking(false);
  const auto r = send_until_answered(open_req("a.mp4"), id_of(1));
  EXPECT_EQ(r.outcome, HandOverOutcome::HandedOver);
  EXPECT_EQ(r.reply, ReplyStatus::Accepted);
  ASSERT_TRUE(wait_until_queued(1)) << "queued and woken";
  EXPECT_TRUE(taken().empty()) << "the window was busy";
  set_taking(true);
  EXPECT_EQ(taken(1), std::vector<LaunchRequest>{open_req("a.mp4")});
  EXPECT_FALSE(take_launch_request(*shared_));
}

TEST_F(IpcFixture, ARepeatedRequestIdIsAcceptedButTakenOnce) {
  EXPECT_EQ(send_until_answered(open_req("a.mp4"), id_of(2)).reply, ReplyStatus::Accepted);
  EXPECT_EQ(send_until_answered(open_req("a.mp4"), id_of(2)).reply, ReplyStatus::Accepted);
  EXPECT_EQ(taken(1).size(), 1u);
}

TEST_F(IpcFixture, AWrongTokenIsRejectedAndNothingQueued) {
  Token wrong = token_;
  wrong[0] ^= 1;
  ASSERT_TRUE(publish_state_file(names_.state_file, wrong).ok());
  const auto r = send_until_answered({{}, LaunchKind::Open}, id_of(3));
  EXPECT_EQ(r.outcome, HandOverOutcome::Retry);
  EXPECT_EQ(r.reply, ReplyStatus::Rejected);
  EXPECT_TRUE(taken().empty());
  EXPECT_FALSE(take_launch_request(*shared_));
  // The stop leaves a state file that is not ours in place.
  TearDown();
  EXPECT_EQ(read_state_token(names_.state_file), wrong);
}

TEST_F(IpcFixture, BusyWhileTheQueueIsFullThenAcceptedOnceTheWindowTakes) {
  set_taking(false);
  for (int i = 0; i < 127; ++i) ASSERT_TRUE(push_launch_request(*shared_, open_req("q.mp4")));
  // The 128th over the pipe, answered while the window takes nothing.
  EXPECT_EQ(send_until_answered(open_req("last.mp4"), id_of(998)).reply, ReplyStatus::Accepted);
  const auto busy = send_until_answered(open_req("q.mp4"), id_of(999));
  EXPECT_EQ(busy.reply, ReplyStatus::Busy);
  EXPECT_EQ(busy.outcome, HandOverOutcome::Retry);
  EXPECT_FALSE(push_launch_request(*shared_, open_req("q.mp4")));
  ASSERT_TRUE(take_launch_request(*shared_));
  set_taking(true);
  EXPECT_EQ(send_until_answered(open_req("q.mp4"), id_of(999)).reply, ReplyStatus::Accepted);
  const auto all = taken(128);
  ASSERT_EQ(all.size(), 128u);
  EXPECT_EQ(all[126], open_req("last.mp4"));
  EXPECT_EQ(all[127], open_req("q.mp4"));
}

TEST_F(IpcFixture, OnlyTheLast256IdsAreRemembered) {
  ASSERT_EQ(send_until_not_busy(open_req("old.mp4"), id_of(0)).reply, ReplyStatus::Accepted);
  for (int i = 1; i <= 255; ++i) ASSERT_EQ(send_until_not_busy(open_req("n.mp4"), id_of(i)).reply, ReplyStatus::Accepted);
  // 255 later ids: the old one is still known.
  ASSERT_EQ(send_until_not_busy(open_req("old.mp4"), id_of(0)).reply, ReplyStatus::Accepted);
  EXPECT_EQ(taken(256).size(), 256u);
  ASSERT_EQ(send_until_not_busy(open_req("n.mp4"), id_of(256)).reply, ReplyStatus::Accepted);
  // 256 later ids: forgotten, taken again.
  ASSERT_EQ(send_until_not_busy(open_req("old.mp4"), id_of(0)).reply, ReplyStatus::Accepted);
  EXPECT_EQ(taken(258).size(), 258u);
}

TEST_F(IpcFixture, AStalledClientIsDroppedAfterTwoSecondsAndTheNextIsServed) {
  auto opened = platform::open_pipe_client(names_.pipe);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::PipeEnd>>(opened));
  auto stalled = std::get<std::shared_ptr<platform::PipeEnd>>(opened);
  // The next client keeps trying while the stalled one holds the server.
  auto next = std::async(std::launch::async, [&] { return send_until_answered(open_req("n.mp4"), id_of(5)); });
  std::array<std::uint8_t, 16> reply{};
  const auto f = stalled->read(reply, Clock::now() + 30s);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->kind, platform::PipeIoError::PipeClosed) << "no reply, just a disconnect";
  EXPECT_EQ(next.get().reply, ReplyStatus::Accepted);
}

// A server whose floor rate is low, so that a few bytes earn a long time.
class IpcSlowSender : public IpcFixture {
 protected:
  IpcSlowSender() { timeouts_.read_floor_bytes_per_second = 128 * 1024; }

  // A Join of two paths of 1 MiB each, with this server's token.
  std::vector<std::uint8_t> large_frame(const Token& id) {
    auto frame = encode_request(large_request(), token_, id);
    EXPECT_TRUE(frame.ok());
    return frame.ok() ? std::move(frame).value() : std::vector<std::uint8_t>{};
  }
  static LaunchRequest large_request() {
    LaunchRequest r;
    r.kind = LaunchKind::Join;
    for (const char* name : {"a", "b"}) {
      r.paths.push_back(open_req(name).paths[0]);
      r.paths.back().resize(512 * 1024, static_cast<platform::OsString::value_type>(name[0]));
    }
    return r;
  }
  std::shared_ptr<platform::PipeEnd> connect() {
    auto opened = platform::open_pipe_client(names_.pipe);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<platform::PipeEnd>>(opened));
    if (!std::holds_alternative<std::shared_ptr<platform::PipeEnd>>(opened)) return nullptr;
    return std::get<std::shared_ptr<platform::PipeEnd>>(opened);
  }
};

// A sender that pauses longer than the read time after sending a part of its
// frame is still served: what arrived has earned it the time. (A pause only
// grows under load; the part earns the server 8 s more than the pause.)
TEST_F(IpcSlowSender, APauseLongerThanTheReadTimeAfterAPartIsServed) {
  const auto frame = large_frame(id_of(20));
  const std::size_t part = kHeaderSize + 4 + 1024 * 1024;  // the header and the first path
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_FALSE(client->write(std::span(frame).first(part), Clock::now() + 60s));
  std::this_thread::sleep_for(timeouts_.read_timeout + 1s);
  ASSERT_FALSE(client->write(std::span(frame).subspan(part), Clock::now() + 60s)) << "dropped while paused";
  std::array<std::uint8_t, kReplySize> reply{};
  ASSERT_FALSE(client->read(reply, Clock::now() + 60s));
  EXPECT_EQ(decode_reply(reply), ReplyStatus::Accepted);
  const std::uint8_t ack = kAckByte;
  (void)client->write(std::span<const std::uint8_t>(&ack, 1), Clock::now() + 60s);
  EXPECT_EQ(taken(1), std::vector<LaunchRequest>{large_request()});
}

// A sender that stops in the middle of its frame is dropped without an
// answer once the read time and its bytes' time at the floor rate are up, not
// before; then the next start is served.
TEST_F(IpcSlowSender, ASenderThatStopsMidFrameIsDroppedWhenItsBytesTimeIsUp) {
  const auto frame = large_frame(id_of(21));
  const std::size_t part = kHeaderSize + 256 * 1024;
  const auto before = Clock::now();
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_FALSE(client->write(std::span(frame).first(part), Clock::now() + 60s));
  std::array<std::uint8_t, kReplySize> reply{};
  const auto f = client->read(reply, Clock::now() + 120s);
  const auto dropped = Clock::now();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->kind, platform::PipeIoError::PipeClosed) << "no reply, just a hang-up";
  // The server's connection came after `before`: it cannot have given up sooner.
  EXPECT_GE(dropped, frame_deadline(before, timeouts_, part));
  client.reset();
  EXPECT_EQ(send_until_answered(open_req("next.mp4"), id_of(22)).reply, ReplyStatus::Accepted);
  EXPECT_EQ(taken(1), std::vector<LaunchRequest>{open_req("next.mp4")});
}

// The close is decided under the queue's lock: refused while an accepted
// request waits, so the window takes it first; once decided, every new
// request is refused and its start tries again (to become the first instance
// once this one has gone). Nothing accepted is lost on either side.
TEST_F(IpcFixture, AClosingWindowTakesWhatItAcceptedAndRefusesWhatComesAfter) {
  set_taking(false);
  ASSERT_EQ(send_until_answered(open_req("before.mp4"), id_of(6)).reply, ReplyStatus::Accepted);
  ASSERT_TRUE(wait_until_queued(1));
  EXPECT_FALSE(decide_to_close(*shared_)) << "an accepted request waits";
  EXPECT_EQ(take_launch_request(*shared_), open_req("before.mp4"));
  EXPECT_TRUE(decide_to_close(*shared_));
  const auto after = send_until_answered(open_req("after.mp4"), id_of(7));
  EXPECT_EQ(after.reply, ReplyStatus::Busy);
  EXPECT_EQ(after.outcome, HandOverOutcome::Retry);
  // A retry of the request accepted before is still answered as such.
  EXPECT_EQ(send_until_answered(open_req("before.mp4"), id_of(6)).reply, ReplyStatus::Accepted);
  EXPECT_FALSE(push_launch_request(*shared_, open_req("pushed.mp4")));
  EXPECT_FALSE(take_launch_request(*shared_));
  EXPECT_TRUE(decide_to_close(*shared_)) << "decided once, for good";
}

// The wake-up for an accepted request comes after it was queued, outside the
// queue's lock: the window may take it and decide to close before its waker
// is called. So whatever the waker reaches must outlive the server, not only
// the close decision (a window's stand-in once kept its waker's lock on a
// stack that was gone by then, and its stop hung).
TEST_F(IpcFixture, TheWakerMayBeCalledAfterTheCloseWasDecided) {
  set_taking(false);
  // The server's wake-up for the queued request is held until the close has been decided.
  struct Held {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    bool go = false, done = false;
  };
  auto held = std::make_shared<Held>();
  install_waker(*shared_, [held] {
    std::unique_lock lock(held->m);
    if (++held->calls != kWakesPerRequest) return;
    held->cv.wait(lock, [&] { return held->go; });
    held->done = true;
    held->cv.notify_all();
  });
  ASSERT_EQ(send_until_answered(open_req("late.mp4"), id_of(8)).reply, ReplyStatus::Accepted);
  std::optional<LaunchRequest> got;
  while (!(got = take_launch_request(*shared_))) std::this_thread::yield();
  EXPECT_EQ(got, open_req("late.mp4"));
  EXPECT_TRUE(decide_to_close(*shared_));
  std::unique_lock lock(held->m);
  EXPECT_FALSE(held->done) << "woken before the close was decided";
  held->go = true;
  held->cv.notify_all();
  EXPECT_TRUE(held->cv.wait_for(lock, 30s, [&] { return held->done; })) << "woken after the close was decided";
}

TEST_F(IpcFixture, StopDuringConnectEndsAtOnceAndRemovesOurStateFile) {
  ASSERT_TRUE(fs::exists(names_.state_file));
  auto stopping = std::async(std::launch::async, [this] { TearDown(); });
  ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready) << "the stop hangs";
  EXPECT_FALSE(fs::exists(names_.state_file));
  // The name is free again: a new first instance can take it.
  auto again = create_pipe(names_.pipe, true);
  EXPECT_TRUE(again.ok());
  platform::release_pipe_name(names_.pipe);
}

TEST_F(IpcFixture, ASecondFirstInstanceOfTheNameFails) {
  auto second = create_pipe(names_.pipe, true);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().rfind("Не удалось открыть канал Velko. Код ", 0), 0u) << second.error();
}

TEST_F(IpcFixture, WakerInstalledWithRequestsWaitingWakesAtOnce) {
  set_taking(false);
  ASSERT_TRUE(push_launch_request(*shared_, open_req("w.mp4")));
  std::promise<void> woke;
  install_waker(*shared_, [&] { woke.set_value(); });
  EXPECT_EQ(woke.get_future().wait_for(30s), std::future_status::ready);
  install_waker(*shared_, [] {});
}

// A frame the server cannot hold (memory runs out) costs that one client its
// answer, not the program: the server goes on with the next.
TEST_F(IpcFixture, AnAllocationFailureEndsOnlyThatConnection) {
  LaunchRequest big;
  big.kind = LaunchKind::Join;
  for (int i = 0; i < 2; ++i) big.paths.push_back(platform::OsString(600 * 1024, static_cast<platform::OsString::value_type>('a')));
  auto frame = encode_request(big, token_, id_of(7));
  ASSERT_TRUE(frame.ok());
  auto opened = platform::open_pipe_client(names_.pipe);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::PipeEnd>>(opened));
  auto client = std::get<std::shared_ptr<platform::PipeEnd>>(opened);
  g_allocation_limit = 1024 * 1024;
  const auto wrote = client->write(frame.value(), Clock::now() + 30s);
  std::array<std::uint8_t, kReplySize> reply{};
  const auto answered = client->read(reply, Clock::now() + 30s);
  g_allocation_limit = static_cast<std::size_t>(-1);
  (void)wrote;  // the server may hang up before it has all of the frame
  ASSERT_TRUE(answered.has_value()) << "no answer for a frame that could not be held";
  EXPECT_NE(answered->kind, platform::PipeIoError::TimedOut);
  client.reset();
  EXPECT_EQ(send_until_answered(open_req("after.mp4"), id_of(8)).reply, ReplyStatus::Accepted);
}

// The paths of an answered request are taken after its answer; memory that
// runs out then costs that request, not the server: the window can still
// decide to close, and the next start is served.
TEST_F(IpcFixture, MemoryRunningOutAfterTheAnswerLeavesTheServerAndTheCloseFree) {
  set_taking(false);
  LaunchRequest many;
  many.kind = LaunchKind::Join;
  many.paths.assign(100000, open_req("x").paths[0]);
  auto frame = encode_request(many, token_, id_of(30));
  ASSERT_TRUE(frame.ok());
  ASSERT_LT(frame.value().size(), 2u * 1024 * 1024) << "the frame itself is held";
  auto opened = platform::open_pipe_client(names_.pipe);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::PipeEnd>>(opened));
  auto client = std::get<std::shared_ptr<platform::PipeEnd>>(opened);
  g_allocation_limit = 2 * 1024 * 1024;  // the list of 100,000 paths is not
  const auto wrote = client->write(frame.value(), Clock::now() + 30s);
  std::array<std::uint8_t, kReplySize> reply{};
  const auto answered = client->read(reply, Clock::now() + 30s);
  const std::uint8_t ack = kAckByte;
  (void)client->write(std::span<const std::uint8_t>(&ack, 1), Clock::now() + 30s);
  client.reset();
  (void)wrote;  // the answer is out before the paths are taken
  (void)answered;
  EXPECT_EQ(send_until_answered(open_req("after.mp4"), id_of(31)).reply, ReplyStatus::Accepted);
  // Queued right after its answer went out.
  ASSERT_TRUE(wait_until_queued(1));
  g_allocation_limit = static_cast<std::size_t>(-1);
  EXPECT_EQ(take_launch_request(*shared_), open_req("after.mp4"));
  EXPECT_FALSE(take_launch_request(*shared_));
  // Its start was told "Accepted": the window must hear it was lost before it may close.
  EXPECT_TRUE(hand_over_waiting(*shared_));
  EXPECT_FALSE(decide_to_close(*shared_)) << "closed before the lost request was told";
  const ServerTrouble trouble = take_server_trouble(*shared_);
  EXPECT_EQ(trouble.lost_requests, 1u);
  EXPECT_EQ(take_server_trouble(*shared_).lost_requests, 0u) << "taking it clears it";
  EXPECT_TRUE(decide_to_close(*shared_)) << "nothing is left waiting";
}

// A window's waker that fails at any of the server's wake-ups for a request
// (its answer, the taking of its paths, its queueing) never loses it: the
// request is queued, and once it is taken the window may close.
TEST_F(IpcFixture, AWakerThatFailsNeverLosesAnAcceptedRequest) {
  set_taking(false);
  struct Row {
    const char* when;
    std::size_t paths;
    int failing_call;  // 0: every call
  };
  const Row rows[] = {{"at its answer", 1, 1},
                      {"at its queueing", 1, 2},
                      {"while its paths are taken", kDecodeProgressStep + 1, 2},
                      {"at every wake-up", kDecodeProgressStep + 1, 0}};
  int n = 40;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.when);
    auto calls = std::make_shared<std::atomic<int>>(0);
    install_waker(*shared_, [calls, failing = row.failing_call] {
      const int call = ++*calls;
      if (failing == 0 || call == failing) throw std::runtime_error("the window's waker failed");
    });
    LaunchRequest request = open_req("w" + std::to_string(n) + ".mp4");
    if (row.paths > 1) request.kind = LaunchKind::Join;
    request.paths.resize(row.paths, request.paths.front());
    ASSERT_EQ(send_until_answered(request, id_of(n++)).reply, ReplyStatus::Accepted);
    ASSERT_TRUE(test::eventually([&] {
      std::lock_guard lock(shared_->queue_mutex);
      return shared_->answering == 0;
    })) << "the request was never settled";
    EXPECT_GE(calls->load(), 2);
    EXPECT_EQ(take_launch_request(*shared_), request) << "an accepted request was lost";
    EXPECT_FALSE(hand_over_waiting(*shared_));
    // Each failure is kept for the window's log, with what the waker said.
    ServerTrouble trouble;
    EXPECT_TRUE(test::eventually([&] {
      ServerTrouble t = take_server_trouble(*shared_);
      trouble.failed_wakes += t.failed_wakes;
      trouble.lost_requests += t.lost_requests;
      if (!t.last_wake_error.empty()) trouble.last_wake_error = std::move(t.last_wake_error);
      return trouble.failed_wakes >= 1;
    })) << "a failed wake-up went untold";
    EXPECT_EQ(trouble.last_wake_error, "the window's waker failed");
    EXPECT_EQ(trouble.lost_requests, 0u);
  }
  EXPECT_TRUE(decide_to_close(*shared_)) << "nothing is left waiting";
}

// A waker that fails with no standard exception is told with a cause of its own, not an empty one.
TEST(IpcWake, AWakeUpFailingWithNoStandardExceptionIsToldWithACause) {
  IpcShared shared;
  install_waker(shared, [] { throw 42; });
  notify_waker(shared);
  const ServerTrouble t = take_server_trouble(shared);
  EXPECT_EQ(t.failed_wakes, 1u);
  EXPECT_EQ(t.last_wake_error, "Неизвестная ошибка.");
}

// Once the window has held a close as long as it may, the close is decided
// with requests still queued or being taken; only a request accepted that
// the window has not counted, or an answer being written, holds it.
TEST(IpcWake, ACloseAfterHoldingIsRefusedOnlyForWhatTheWindowHasNotCounted) {
  struct Case {
    const char* name;
    std::size_t queued, answering, replying;
    std::uint64_t accepted, counted;
    bool closes;
  };
  const Case cases[] = {
      {"nothing on its way", 0, 0, 0, 3, 3, true},
      {"a request queued", 1, 0, 0, 3, 3, true},
      {"a request's paths being taken", 0, 1, 0, 3, 3, true},
      {"a request accepted that the window has not counted", 0, 1, 0, 4, 3, false},
      {"an answer being written", 0, 1, 1, 3, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IpcShared shared;
    for (std::size_t i = 0; i < c.queued; ++i) shared.queue.push_back(open_req("q.mp4"));
    shared.answering = c.answering;
    shared.replying = c.replying;
    shared.accepted_requests = c.accepted;
    EXPECT_FALSE(decide_to_close(shared) && (c.queued > 0 || c.answering > 0)) << "the plain decision holds";
    shared.closing = false;
    EXPECT_EQ(decide_to_close_after_holding(shared, c.counted), c.closes);
    EXPECT_EQ(shared.closing, c.closes) << "the server refuses new requests from the decision on";
  }
}

#ifndef _WIN32
// Here a connection waits in the socket's backlog while the server serves
// another: the second start may give up before the server reads its frame.
// Its "Accepted" then cannot be written, and what it gave up on is never
// carried out.
TEST_F(IpcFixture, ARequestWhoseStartGaveUpIsNeverTaken) {
  auto opened = platform::open_pipe_client(names_.pipe);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::PipeEnd>>(opened));
  auto holder = std::get<std::shared_ptr<platform::PipeEnd>>(opened);
  set_taking(false);
  // Its deadline runs out while the server is held by the other connection.
  const auto r = hand_over_once(names_.pipe, names_.state_file, open_req("gave-up.mp4"), id_of(9), IpcTimeouts{},
                                Clock::now() + 50ms);
  EXPECT_EQ(r.outcome, HandOverOutcome::Retry);
  EXPECT_FALSE(r.reply);
  // The holder goes; the server then reads the given-up frame from the
  // backlog, and after it serves the next start.
  holder.reset();
  ASSERT_EQ(send_until_answered(open_req("next.mp4"), id_of(10)).reply, ReplyStatus::Accepted);
  // Queued right after its answer went out.
  ASSERT_TRUE(wait_until_queued(1));
  EXPECT_EQ(take_launch_request(*shared_), open_req("next.mp4"));
  EXPECT_FALSE(take_launch_request(*shared_)) << "carried out although its start reported failure";
}
#endif

// A server that never answers, however it behaves on the pipe, costs a second
// start its overall deadline and no more: every wait is capped by it. The
// pipe's own time limits here are a minute; the deadline is a moment.
TEST(IpcClient, NoWaitOutlastsTheStartsDeadline) {
  struct Row {
    const char* what;
    bool server_reads;
    std::size_t path_units;  // a frame larger than the pipe's buffer fills it
  };
  const Row rows[] = {{"reads the request, never answers", true, 10}, {"reads nothing", false, 10},
                      {"reads nothing of a large request", false, 1u << 20}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir dir;
    const auto names = instance_names(dir.path(), fnv1a64(platform::path_to_utf8(dir.path()) + "silent"));
    ASSERT_TRUE(prepare_launch_folder(launch_folder(dir.path()), true).ok());
    Token token{};
    token.fill(5);
    test::write_file(names.state_file, state_file_text(token, platform::current_process_id()));
    auto created = platform::create_pipe_instance(names.pipe, pipe_sddl(), true);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::PipeEnd>>(created));
    auto server = std::get<std::shared_ptr<platform::PipeEnd>>(created);
    std::atomic<bool> stop{false};
    auto serving = std::async(std::launch::async, [&] {
      if (server->connect(stop) != platform::ConnectOutcome::ClientConnected) return;
      std::array<std::uint8_t, kHeaderSize> header{};
      if (row.server_reads) (void)server->read(header, Clock::now() + 60s);
      // Then silence, until the test is over.
      std::array<std::uint8_t, 1> b{};
      (void)server->read(b, Clock::now() + 60s);
    });
    LaunchRequest r{{platform::OsString(row.path_units, static_cast<platform::OsString::value_type>('a'))},
                    LaunchKind::Open};
    IpcTimeouts slow;
    slow.reply_timeout = 60s;
    slow.ack_timeout = 60s;
    auto attempt = std::async(std::launch::async, [&] {
      return hand_over_once(names.pipe, names.state_file, r, id_of(11), slow, Clock::now() + 200ms);
    });
    // Far below the pipe's limits: a wait that is not capped shows here.
    const bool ended = attempt.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the attempt waited past its deadline";
    server->cancel_io();
    serving.wait();
    if (ended) {
      const auto res = attempt.get();
      EXPECT_EQ(res.outcome, HandOverOutcome::Retry);
      EXPECT_FALSE(res.reply);
    } else {
      attempt.wait();
    }
    platform::release_pipe_name(names.pipe);
  }
}

// A pipe of that name served by a process other than the state file's: the
// client writes nothing to it, so neither the request nor the token leaks.
TEST(IpcImpostor, GetsNothing) {
  test::TempDir dir;
  const auto names = instance_names(dir.path(), fnv1a64(platform::path_to_utf8(dir.path()) + "impostor"));
  ASSERT_TRUE(prepare_launch_folder(launch_folder(dir.path()), true).ok());
  Token token{};
  token.fill(9);
  // The state file names another process.
  test::write_file(names.state_file, state_file_text(token, platform::current_process_id() + 1));
  auto created = platform::create_pipe_instance(names.pipe, pipe_sddl(), true);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::PipeEnd>>(created));
  auto impostor = std::get<std::shared_ptr<platform::PipeEnd>>(created);
  auto heard = std::async(std::launch::async, [&] {
    std::atomic<bool> stop{false};
    // A client that already came and went fails the connect: it wrote nothing either.
    if (impostor->connect(stop) != platform::ConnectOutcome::ClientConnected) return std::string("closed");
    std::array<std::uint8_t, 1> b{};
    auto f = impostor->read(b, Clock::now() + 30s);
    return f ? std::string(f->kind == platform::PipeIoError::PipeClosed ? "closed" : "timeout") : std::string("data");
  });
  const auto r = hand_over_once(names.pipe, names.state_file, open_req("secret.mp4"), id_of(1), IpcTimeouts{},
                                Clock::now() + 5s);
  EXPECT_EQ(r.outcome, HandOverOutcome::Retry);
  EXPECT_FALSE(r.reply);
  EXPECT_EQ(heard.get(), "closed");
  platform::release_pipe_name(names.pipe);
}

// A stand-in pipe end on a made-up clock: byte k of the frame arrives at
// `arrival(k)`; a read succeeds when its last byte arrives by its deadline,
// and otherwise times out at that deadline.
class ScheduledPipe final : public platform::PipeEnd {
 public:
  ScheduledPipe(std::function<std::optional<Clock::time_point>(std::uint64_t)> arrival, std::uint64_t size)
      : arrival_(std::move(arrival)), size_(size) {}
  std::optional<platform::PipeIoFailure> read(std::span<std::uint8_t> buf, platform::Deadline deadline) override {
    largest = std::max(largest, buf.size());
    const std::uint64_t last = at + buf.size() - 1;
    const auto when = last < size_ ? arrival_(last) : std::nullopt;
    if (!when || *when > deadline) {
      gave_up = deadline;
      return platform::PipeIoFailure{platform::PipeIoError::TimedOut, 0};
    }
    std::fill(buf.begin(), buf.end(), std::uint8_t{0});
    at += buf.size();
    return std::nullopt;
  }
  std::optional<platform::PipeIoFailure> write(std::span<const std::uint8_t>, platform::Deadline) override {
    return std::nullopt;
  }
  void cancel_io() override {}
  platform::ConnectOutcome connect(const std::atomic<bool>&) override {
    return platform::ConnectOutcome::ClientConnected;
  }
  std::optional<std::uint32_t> server_process_id() override { return std::nullopt; }
  std::optional<platform::PipeIoFailure> read_after_closing(std::span<std::uint8_t>) override {
    return platform::PipeIoFailure{platform::PipeIoError::PipeClosed, 0};
  }

  std::uint64_t at = 0;
  std::optional<Clock::time_point> gave_up;
  std::size_t largest = 0;

 private:
  std::function<std::optional<Clock::time_point>(std::uint64_t)> arrival_;
  std::uint64_t size_;
};

// The frame's time limit follows what has arrived: the read time from the
// connection, plus each byte's time at the floor rate. Decided on a made-up
// clock, so the machine's load plays no part.
TEST(IpcFrameDeadline, FollowsWhatArrivesAboveTheFloorRate) {
  IpcTimeouts t;  // 2 s, 1 MiB/s
  const std::uint64_t rate = t.read_floor_bytes_per_second;
  const Clock::time_point connected = Clock::time_point{} + 1000h;
  auto at_rate = [&](double bytes_per_second, std::chrono::milliseconds lag) {
    return [=](std::uint64_t k) -> std::optional<Clock::time_point> {
      return connected + lag +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((k + 1) / bytes_per_second));
    };
  };
  auto stops_after = [&](std::uint64_t bytes) {
    return [=](std::uint64_t k) -> std::optional<Clock::time_point> {
      if (k >= bytes) return std::nullopt;
      return connected;
    };
  };
  const std::uint64_t large = kHeaderSize + 10'485'720;  // about the frame of an 8 MiB Join list
  struct Row {
    const char* what;
    std::function<std::optional<Clock::time_point>(std::uint64_t)> arrival;
    std::uint64_t size;
    bool served;
    std::uint64_t gave_up_after;  // bytes read when it was cut off
  };
  const Row rows[] = {
      {"the largest request at twice the floor, after most of the read time", at_rate(2.0 * rate, 1900ms), large, true, 0},
      {"at the floor's rate itself, at once", at_rate(static_cast<double>(rate), 0ms), large, true, 0},
      {"a small request late within the read time", at_rate(1e9, 1999ms), 100, true, 0},
      {"a small request after the read time", at_rate(1e9, 2001ms), 100, false, 0},
      {"nothing at all", stops_after(0), large, false, 0},
      {"stops after the header", stops_after(kHeaderSize), large, false, kHeaderSize},
      {"stops after 5 MiB", stops_after(kHeaderSize + 5 * 1024 * 1024), large, false, kHeaderSize + 5 * 1024 * 1024},
      {"at half the floor", at_rate(0.5 * rate, 0ms), large, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScheduledPipe pipe(row.arrival, row.size);
    std::vector<std::uint8_t> buf(row.size);
    std::uint64_t received = 0;
    const std::size_t header = std::min<std::size_t>(kHeaderSize, buf.size());
    auto f = read_frame_part(pipe, std::span(buf).first(header), connected, t, received);
    if (!f) f = read_frame_part(pipe, std::span(buf).subspan(header), connected, t, received);
    EXPECT_EQ(!f.has_value(), row.served);
    EXPECT_EQ(received, pipe.at);
    // No single read waits for more than 64 KiB.
    EXPECT_LE(pipe.largest, 64u * 1024);
    if (row.served) continue;
    ASSERT_TRUE(pipe.gave_up);
    EXPECT_EQ(*pipe.gave_up, frame_deadline(connected, t, received));
    if (row.gave_up_after) {
      EXPECT_EQ(received, row.gave_up_after);
    }
  }
  // The rule itself: the read time, then each byte's share of a second at the floor rate.
  EXPECT_EQ(frame_deadline(connected, t, 0), connected + 2s);
  EXPECT_EQ(frame_deadline(connected, t, rate), connected + 3s);
  EXPECT_EQ(frame_deadline(connected, t, 8 * rate), connected + 10s);
  EXPECT_EQ(frame_deadline(connected, t, rate / 2), connected + 2500ms);
}

TEST(IpcPaths, RelativePathsBecomeAbsoluteAgainstThisFolder) {
  LaunchRequest r{{platform::to_os("clip.mp4"), platform::to_os("-i")}, LaunchKind::Join};
  make_paths_absolute(r);
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(fs::path(r.paths[0]), cwd / "clip.mp4");
  EXPECT_EQ(fs::path(r.paths[1]), cwd / "-i");
  EXPECT_TRUE(fs::path(r.paths[1]).is_absolute());
}

// Among them a file on a network share, as Explorer names it.
TEST(IpcPaths, AbsolutePathsStayAsTheyCame) {
#ifdef _WIN32
  const std::vector<platform::OsString> absolute = {L"C:\\v\\a.mp4", L"d:/v/b.mp4", L"\\\\server\\share\\c.mp4",
                                                    L"\\\\?\\C:\\v\\d.mp4"};
#else
  const std::vector<platform::OsString> absolute = {"/v/a.mp4", "//v/b.mp4", "/"};
#endif
  LaunchRequest r{absolute, LaunchKind::Join};
  make_paths_absolute(r);
  EXPECT_EQ(r.paths, absolute);
}

TEST(IpcSddl, OwnerAndUserOnly) {
  EXPECT_EQ(pipe_sddl_for(std::string("S-1-5-21-1-2-3-1001")), "D:P(A;;GA;;;OW)(A;;GA;;;S-1-5-21-1-2-3-1001)");
  EXPECT_EQ(pipe_sddl_for(std::nullopt), "D:P(A;;GA;;;OW)");
}

}  // namespace
}  // namespace velko::launch
