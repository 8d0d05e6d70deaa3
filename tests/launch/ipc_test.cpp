// The pipe server and the client attempt in one process, over the real pipe
// (a Unix socket on Linux).
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "launch/ipc.hpp"
#include "launch/state.hpp"
#include "platform/files.hpp"
#include "support/support.hpp"

namespace velko::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts wake-ups; waits for them without polling.
struct WakeCounter {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  void wake() {
    std::lock_guard lock(m);
    ++count;
    cv.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 30s, [&] { return count >= n; });
  }
};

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
    auto shared = std::make_shared<IpcShared>();
    shared->token = token_;
    ASSERT_TRUE(publish_state_file(names_.state_file, token_).ok());
    auto thread = spawn_ipc_thread(names_.pipe, IpcTimeouts{}, shared, std::move(pipe).value());
    ASSERT_TRUE(thread.ok());
    server_ = std::make_unique<IpcServer>(std::move(lock.lock), names_.state_file, shared, std::move(thread).value(),
                                          token_, names_.pipe);
    install_waker(server_->shared(), [this] { wakes_.wake(); });
  }

  HandOverResult send(const LaunchRequest& r, const Token& id) {
    return hand_over_once(names_.pipe, names_.state_file, r, id, IpcTimeouts{}, Clock::now() + 5s);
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
  std::size_t drain() {
    std::size_t n = 0;
    while (take_launch_request(*server_)) ++n;
    return n;
  }

  test::TempDir dir_;
  InstanceNames names_;
  Token token_{};
  WakeCounter wakes_;
  std::unique_ptr<IpcServer> server_;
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

TEST_F(IpcFixture, AcceptedRequestIsQueuedAndWakesTheApp) {
  const auto r = send_until_answered(open_req("a.mp4"), id_of(1));
  EXPECT_EQ(r.outcome, HandOverOutcome::HandedOver);
  EXPECT_EQ(r.reply, ReplyStatus::Accepted);
  ASSERT_TRUE(wakes_.wait_for(1));
  auto got = take_launch_request(*server_);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, open_req("a.mp4"));
  EXPECT_FALSE(take_launch_request(*server_));
}

TEST_F(IpcFixture, ARepeatedRequestIdIsAcceptedButQueuedOnce) {
  EXPECT_EQ(send_until_answered(open_req("a.mp4"), id_of(2)).reply, ReplyStatus::Accepted);
  EXPECT_EQ(send_until_answered(open_req("a.mp4"), id_of(2)).reply, ReplyStatus::Accepted);
  EXPECT_EQ(drain(), 1u);
}

TEST_F(IpcFixture, AWrongTokenIsRejectedAndNothingQueued) {
  Token wrong = token_;
  wrong[0] ^= 1;
  ASSERT_TRUE(publish_state_file(names_.state_file, wrong).ok());
  const auto r = send_until_answered({{}, LaunchKind::Open}, id_of(3));
  EXPECT_EQ(r.outcome, HandOverOutcome::Retry);
  EXPECT_EQ(r.reply, ReplyStatus::Rejected);
  EXPECT_EQ(drain(), 0u);
  // The stop leaves a state file that is not ours in place.
  server_.reset();
  EXPECT_EQ(read_state_token(names_.state_file), wrong);
}

TEST_F(IpcFixture, BusyAt129ThenAcceptedAfterOneIsTaken) {
  for (int i = 0; i < 128; ++i)
    ASSERT_EQ(send_until_answered(open_req("q.mp4"), id_of(100 + i)).reply, ReplyStatus::Accepted) << i;
  const auto busy = send_until_answered(open_req("q.mp4"), id_of(999));
  EXPECT_EQ(busy.reply, ReplyStatus::Busy);
  EXPECT_EQ(busy.outcome, HandOverOutcome::Retry);
  ASSERT_TRUE(take_launch_request(*server_));
  EXPECT_EQ(send_until_answered(open_req("q.mp4"), id_of(999)).reply, ReplyStatus::Accepted);
  EXPECT_EQ(drain(), 128u);
}

TEST_F(IpcFixture, OnlyTheLast256IdsAreRemembered) {
  ASSERT_EQ(send_until_answered(open_req("old.mp4"), id_of(0)).reply, ReplyStatus::Accepted);
  for (int i = 1; i <= 255; ++i) {
    ASSERT_EQ(send_until_answered(open_req("n.mp4"), id_of(i)).reply, ReplyStatus::Accepted);
    drain();
  }
  // 255 later ids: the old one is still known.
  ASSERT_EQ(send_until_answered(open_req("old.mp4"), id_of(0)).reply, ReplyStatus::Accepted);
  EXPECT_EQ(drain(), 0u);
  ASSERT_EQ(send_until_answered(open_req("n.mp4"), id_of(256)).reply, ReplyStatus::Accepted);
  drain();
  // 256 later ids: forgotten, queued again.
  ASSERT_EQ(send_until_answered(open_req("old.mp4"), id_of(0)).reply, ReplyStatus::Accepted);
  EXPECT_EQ(drain(), 1u);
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

TEST_F(IpcFixture, StopDuringConnectEndsAtOnceAndRemovesOurStateFile) {
  ASSERT_TRUE(fs::exists(names_.state_file));
  auto stopping = std::async(std::launch::async, [this] { server_.reset(); });
  ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready) << "the stop hangs";
  EXPECT_FALSE(fs::exists(names_.state_file));
  // The name is free again: a new first instance can take it.
  auto again = create_pipe(names_.pipe, true);
  EXPECT_TRUE(again.ok());
}

TEST_F(IpcFixture, ASecondFirstInstanceOfTheNameFails) {
  auto second = create_pipe(names_.pipe, true);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().rfind("Не удалось открыть канал Velko. Код ", 0), 0u) << second.error();
}

TEST_F(IpcFixture, WakerInstalledWithRequestsWaitingWakesAtOnce) {
  ASSERT_TRUE(push_launch_request(server_->shared(), open_req("w.mp4")));
  WakeCounter late;
  install_waker(server_->shared(), [&] { late.wake(); });
  EXPECT_TRUE(late.wait_for(1));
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

TEST(IpcPaths, RelativePathsBecomeAbsoluteAgainstThisFolder) {
  LaunchRequest r{{platform::to_os("clip.mp4"), platform::to_os("-i")}, LaunchKind::Join};
  make_paths_absolute(r);
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(fs::path(r.paths[0]), cwd / "clip.mp4");
  EXPECT_EQ(fs::path(r.paths[1]), cwd / "-i");
  EXPECT_TRUE(fs::path(r.paths[1]).is_absolute());
}

TEST(IpcSddl, OwnerAndUserOnly) {
  EXPECT_EQ(pipe_sddl_for(std::string("S-1-5-21-1-2-3-1001")), "D:P(A;;GA;;;OW)(A;;GA;;;S-1-5-21-1-2-3-1001)");
  EXPECT_EQ(pipe_sddl_for(std::nullopt), "D:P(A;;GA;;;OW)");
}

}  // namespace
}  // namespace velko::launch
