/*
 * Drives the connect, upload and revoke tasks on their own threads against a fake network whose
 * handler answers the token, revoke and channel paths and gives 404 for anything else. Each test
 * spawns a task and reads its events through drain or recv_until. It then checks those events, the
 * request log the fake transport keeps, and the refresh token stored under the client's credential
 * target. The fixture clears that token before and after each test. TearDown also waits for every
 * detached task thread, so the handler's captured fields outlive any request still under way.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_net.hpp"
#include "platform/loopback.hpp"
#include "platform/thread.hpp"
#include "support/support.hpp"
#include "youtube/tasks.hpp"

namespace velko::youtube {
namespace {

// The fake channel list: one item with an id, a title and a default thumbnail on elsewhere.test, a
// host the connect test expects to yield no avatar.
const char* kChannelReply =
    R"({"items":[{"id":"UCabcdefghijklmnopqrstu_","snippet":{"title":"Канал","thumbnails":{"default":{"url":"https://elsewhere.test/a.png"}}}}]})";

// Counts repaint requests and lets the test wait for one. A task asks for its
// repaint after its last event, so the handle keeps the counter alive.
struct Repaints {
  // Shared by the repaint callback and the waiting test; the mutex guards count, and the condition
  // variable wakes wait_for after each increment.
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  Repaint handle() {
    return Repaint([s = shared] {
      {
        std::lock_guard lk(s->m);
        ++s->count;
      }
      // Notifying after the lock is released lets the woken waiter take the mutex at once.
      s->cv.notify_all();
    });
  }
  // Returns false if fewer than n repaints arrive within 20 seconds; the predicate form returns at
  // once when the repaints came before the wait began, and rechecks the count on spurious
  // wake-ups.
  bool wait_for(int n) {
    std::unique_lock lk(shared->m);
    return shared->cv.wait_for(lk, std::chrono::seconds(20), [&] { return shared->count >= n; });
  }
};

// Stops at the first empty result of recv_until; each call waits at most 20 seconds from its own
// start, so an exact event count relies on the task sending nothing further within that window.
std::vector<TaskEvent> drain(YouTubeTask& task) {
  std::vector<TaskEvent> out;
  for (;;) {
    auto e = task.events.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    if (!e) break;
    out.push_back(std::move(*e));
  }
  return out;
}

// Each test has a client, and so a credential, of its own: under Wine the tests
// run in parallel processes that share one credential store.
std::string own_client_id() {
  // Joins "42-", the running test's name and kClientIdSuffix, so credential_target gives each test
  // a store entry of its own.
  return std::string("42-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
         std::string(kClientIdSuffix);
}

// Members initialise in declaration order, so client exists before target is derived from it. The
// handler reads token_status and token_reply at request time on the task thread, so a test sets
// them before spawning.
struct Tasks : ::testing::Test {
  std::shared_ptr<const GoogleClient> client =
      std::make_shared<const GoogleClient>(GoogleClient{own_client_id(), "sec"});
  std::string target = credential_target(*client);
  Repaints repaints;
  std::string token_reply = R"({"access_token":"at"})";
  std::uint16_t token_status = 200;
  std::string channel_reply = kChannelReply;
  // Name of the thread that made the latest request, compared with the task thread's name.
  std::string thread_name;
  std::unique_ptr<test::FakeNet> net;

  void SetUp() override {
    // Each test starts with no stored refresh token, so a quiet connect finds nothing unless the
    // test stores one.
    ASSERT_TRUE(delete_refresh_token(target).ok());
    // Routes by path only; method and body are not examined.
    net = std::make_unique<test::FakeNet>([this](const test::Request& r) {
      thread_name = platform::current_thread_name();
      if (r.path == "/token") return Result<HttpResponse>(test::reply(token_status, token_reply));
      if (r.path == "/revoke") return Result<HttpResponse>(test::reply(200));
      if (r.path == "/youtube/v3/channels") return Result<HttpResponse>(test::reply(200, channel_reply));
      return Result<HttpResponse>(test::reply(404));
    });
  }
  void TearDown() override {
    // The fake network and the handler's fields must outlive every task thread.
    EXPECT_TRUE(platform::wait_for_detached_threads(kTaskThreadName, std::chrono::seconds(20)));
    (void)delete_refresh_token(target);
  }
};

// The browser's side of the loopback redirect: one GET, the answer read to its end.
std::string follow_redirect(const std::string& redirect_uri, const std::string& query) {
  const std::string prefix = "http://127.0.0.1:";
  const auto port = static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(prefix.size())));
  auto c = platform::connect_loopback(port);
  if (!c) return "no connection";
  c->set_blocking_with_timeouts(std::chrono::milliseconds(5000));
  if (!c->write_all("GET /callback?" + query + " HTTP/1.1\r\n\r\n")) return "write failed";
  std::string out;
  char buf[1024];
  // Reads until the peer closes or a read fails or times out, returning whatever arrived for the
  // caller to search.
  for (long n; (n = c->read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST_F(Tasks, QuietConnectWithoutStoredTokenMakesNoRequest) {
  // With false and nothing stored, the task must end with one Connected event whose result is ok
  // but holds no channel, and no request may reach the network.
  Result<YouTubeTask> t = spawn_connect_task(client, false, repaints.handle());
  ASSERT_TRUE(t.ok());
  auto events = drain(*t);
  ASSERT_EQ(events.size(), 1u);
  auto& c = std::get<event::Connected>(events[0]);
  ASSERT_TRUE(c.result.ok());
  EXPECT_FALSE(c.result->has_value());
  EXPECT_TRUE(net->transport->log().empty());
  EXPECT_TRUE(repaints.wait_for(1));
}

TEST_F(Tasks, QuietConnectWithRevokedGrantForgetsTheToken) {
  ASSERT_TRUE(store_refresh_token(target, "rt").ok());
  // A 400 with invalid_grant makes the task treat the stored grant as dead: no channel, and the
  // credential entry is deleted.
  token_status = 400;
  token_reply = R"({"error":"invalid_grant"})";
  Result<YouTubeTask> t = spawn_connect_task(client, false, repaints.handle());
  auto events = drain(*t);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(std::get<event::Connected>(events[0]).result->has_value());
  EXPECT_EQ(*read_refresh_token(target), std::nullopt);
}

TEST_F(Tasks, ConnectWithStoredTokenSkipsTheBrowser) {
  ASSERT_TRUE(store_refresh_token(target, "rt").ok());
  // With a token stored, the task refreshes it and reads the channel: two requests, and no
  // OpenBrowser event.
  Result<YouTubeTask> t = spawn_connect_task(client, true, repaints.handle());
  auto events = drain(*t);
  ASSERT_EQ(events.size(), 1u);
  auto& c = std::get<event::Connected>(events[0]);
  ASSERT_TRUE(c.result.ok()) << c.result.error();
  ASSERT_TRUE(c.result->has_value());
  EXPECT_EQ((*c.result)->id, "UCabcdefghijklmnopqrstu_");
  EXPECT_EQ((*c.result)->title, "Канал");
  EXPECT_FALSE((*c.result)->avatar.has_value());  // its host is not an image host
  // Checked only when a name was recorded.
  if (!thread_name.empty()) {
    EXPECT_EQ(thread_name, "velko-youtube");
  }
  auto log = net->transport->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].body, "grant_type=refresh_token&refresh_token=rt&client_id=" + client->client_id +
                         "&client_secret=sec");
}

TEST_F(Tasks, SignInOpensTheBrowserAndCanBeCancelled) {
  Result<YouTubeTask> t = spawn_connect_task(client, true, repaints.handle());
  ASSERT_TRUE(t.ok());
  auto first = t->events.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  ASSERT_TRUE(first.has_value());
  auto& open = std::get<event::OpenBrowser>(*first);
  std::optional<Url> u = parse_url(open.url);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(*u->host, "accounts.test");
  EXPECT_EQ(u->path, "/o/oauth2/v2/auth");
  // Nine pairs in fixed order, read by position: 0 the client id, 1 the loopback redirect, 3 the
  // scopes, 4 the state the callback must echo (see the next test), 5 a 43-character value, 6 its
  // method, 7 and 8 offline access and consent.
  FormPairs q = parse_form(*u->query);
  ASSERT_EQ(q.size(), 9u);
  EXPECT_EQ(q[0], (std::pair<std::string, std::string>("client_id", client->client_id)));
  EXPECT_TRUE(q[1].second.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(q[1].second.ends_with("/callback"));
  EXPECT_EQ(q[3].second, "https://api.test/auth/youtube.upload https://api.test/auth/youtube.readonly");
  // 43 characters is the length of 32 bytes in unpadded base64url.
  EXPECT_EQ(q[4].second.size(), 43u);
  EXPECT_EQ(q[5].second.size(), 43u);
  EXPECT_EQ(q[6].second, "S256");
  EXPECT_EQ(q[7].second, "offline");
  EXPECT_EQ(q[8].second, "consent");
  EXPECT_EQ(open.url.find("client_secret"), std::string::npos);
  // Stops the task while it waits for the callback; the only event left is a Connected error.
  t->cancel->store(true);
  auto rest = drain(*t);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(std::get<event::Connected>(rest[0]).result.error(), "Вход в Google отменён.");
}

// A stop that comes while the code is exchanged or the channel is read ends the
// sign-in without a channel, and leaves no sign-in behind for the next start.
TEST_F(Tasks, ASignInStoppedAfterTheBrowserAnsweredKeepsNoToken) {
  for (const std::string stop_at : {"/token", "/youtube/v3/channels"}) {
    SCOPED_TRACE(stop_at);
    // The handler is installed before the task exists, so it holds a slot filled with the task's
    // cancel flag after the spawn, and flag_m orders that write against the read on the task
    // thread. Token and channel requests come only after the callback below, so the slot is filled
    // by then.
    auto flag = std::make_shared<std::shared_ptr<CancelFlag>>();
    std::mutex flag_m;
    net->transport->set_handler([&, flag](const test::Request& r) {
      if (r.path == stop_at) {
        std::lock_guard lk(flag_m);
        (*flag)->store(true);  // the user presses stop while this request is under way
      }
      if (r.path == "/token") return Result<HttpResponse>(test::reply(200, R"({"access_token":"at","refresh_token":"rt"})"));
      if (r.path == "/youtube/v3/channels") return Result<HttpResponse>(test::reply(200, channel_reply));
      return Result<HttpResponse>(test::reply(404));
    });
    Result<YouTubeTask> t = spawn_connect_task(client, true, repaints.handle());
    ASSERT_TRUE(t.ok());
    {
      std::lock_guard lk(flag_m);
      *flag = t->cancel;
    }
    auto first = t->events.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(first.has_value());
    // q[1] is the loopback redirect URI and q[4] the state, as in the previous test.
    FormPairs q = parse_form(*parse_url(std::get<event::OpenBrowser>(*first).url)->query);
    EXPECT_NE(follow_redirect(q[1].second, "state=" + q[4].second + "&code=c0de").find("200 OK"), std::string::npos);
    auto rest = drain(*t);
    ASSERT_EQ(rest.size(), 1u);
    const auto& connected = std::get<event::Connected>(rest[0]);
    EXPECT_TRUE(!connected.result.ok() || !connected.result->has_value()) << "a stopped sign-in connected";
    EXPECT_EQ(*read_refresh_token(target), std::nullopt) << "the next start would connect without asking";
    // The handler captures stop_at and flag_m by reference and both end with this iteration, so
    // the task thread must be gone before the loop goes on.
    ASSERT_TRUE(platform::wait_for_detached_threads(kTaskThreadName, std::chrono::seconds(20)));
  }
}

TEST_F(Tasks, UploadWithoutTokenOrWithAnotherChannelDisconnects) {
  velko::test::TempDir dir;
  velko::test::write_file(dir / "v.mp4", "data");
  VideoMetadata m;
  m.title = "T";
  // No token is stored yet, so the task reports Disconnected and fails the upload.
  Result<YouTubeTask> t = spawn_upload_task(client, "UCabcdefghijklmnopqrstu_", dir / "v.mp4", m, repaints.handle());
  auto events = drain(*t);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<event::Disconnected>(events[0]));
  EXPECT_EQ(std::get<event::Uploaded>(events[1]).result.error(), "Подключите канал YouTube заново.");

  ASSERT_TRUE(store_refresh_token(target, "rt").ok());
  // A token now exists, but this id differs from the one in the channel reply, so the task
  // disconnects again instead of uploading.
  t = spawn_upload_task(client, "UCzzzzzzzzzzzzzzzzzzzzzz", dir / "v.mp4", m, repaints.handle());
  events = drain(*t);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<event::Disconnected>(events[0]));
  EXPECT_EQ(std::get<event::Uploaded>(events[1]).result.error(),
            "Канал YouTube изменился. Подключите канал YouTube заново.");
  for (const auto& r : net->transport->log()) EXPECT_NE(r.path, "/upload/youtube/v3/videos");
}

TEST_F(Tasks, DroppingTheHandleAsksTheTaskToStop) {
  ASSERT_TRUE(store_refresh_token(target, "rt").ok());
  std::shared_ptr<CancelFlag> flag;
  {
    Result<YouTubeTask> t = spawn_connect_task(client, true, repaints.handle());
    // flag shares ownership of the cancel flag, so it can still be read after the handle is
    // destroyed.
    flag = t->cancel;
    EXPECT_FALSE(flag->load());
  }
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(repaints.wait_for(1));  // the final event is dropped; the repaint still comes
}

TEST_F(Tasks, RevokeRunsToItsEndWithoutItsHandle) {
  ASSERT_TRUE(store_refresh_token(target, "rt").ok());
  { auto t = spawn_revoke_task(client, repaints.handle()); }
  ASSERT_TRUE(repaints.wait_for(1));
  EXPECT_EQ(*read_refresh_token(target), std::nullopt);
}

}  // namespace
}  // namespace velko::youtube
