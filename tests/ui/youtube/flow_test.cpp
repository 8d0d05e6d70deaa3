// Sign-in, channel, upload and disconnection through the two windows, with the
// real worker threads and the real loopback sign-in against an in-process
// stand-in for Google; the test's shell plays the browser.
#include <gtest/gtest.h>

#include <chrono>

#include "ui/ui_fixture.hpp"
#include "youtube/fake_net.hpp"
#include "platform/loopback.hpp"
#include "platform/os.hpp"
#include "support/support.hpp"
#include "ui/youtube/youtube_windows.hpp"
#include "youtube_fakes.hpp"
#include "youtube/url.hpp"

namespace velko::ui {
namespace {

using youtube::HttpResponse;
namespace yt = youtube;

// Channel-list reply with one channel whose id and title the plain flow expects to see; its
// thumbnail path is not one the handler below serves, and the plain flow's expectation is a
// channel without an avatar.
const char* kChannelReply =
    R"({"items":[{"id":"UCabcdefghijklmnopqrstu_","snippet":{"title":"Канал","thumbnails":{"default":{"url":"https://elsewhere.test/a.png"}}}}]})";

// The browser: follows the authorization link straight back to the program's
// loopback address with a code, as Google would after the user agreed.
struct BrowserShell final : platform::ShellOpener {
  // Every link handed to open_link, recorded before any check, so a link that fails still counts;
  // run_flow expects exactly one.
  std::vector<std::string> opened;
  // Raw HTTP reply text from the program's loopback listener, appended across reads; run_flow
  // looks for "200 OK" in it.
  std::string answer;
  bool ask_provider = false;  // load the authorization page and follow its redirect
  // Folder and file requests fail outright because the flow never asks for them.
  Status open_folder(const std::filesystem::path&) override { return fail("нет"); }
  Status show_file(const std::filesystem::path&) override { return fail("нет"); }
  Status open_link(std::string_view url) override {
    opened.emplace_back(url);
    std::optional<yt::Url> u = yt::parse_url(url);
    // A link that does not parse, or has no query, cannot be a sign-in link and is refused.
    if (!u || !u->query) return fail("не ссылка входа");
    // Provider mode: GET the authorization page itself, require a 302 whose Location has an
    // explicit port, and replay that path and query to the loopback listener.
    if (ask_provider) {
      Result<HttpResponse> page = yt::send_request("GET", *u, *u->host, {}, {});
      if (!page) return fail(page.error());
      if (page->status != 302 || !page->location) return fail("нет перенаправления");
      std::optional<yt::Url> back = yt::parse_url(*page->location);
      if (!back || !back->port) return fail("перенаправление не на петлю");
      return follow(*back->port, back->path_and_query());
    }
    // Default mode: take redirect_uri and state from the link's own query; when a key repeats, its
    // last value wins.
    std::string redirect, state;
    for (auto& [k, v] : yt::parse_form(*u->query)) {
      if (k == "redirect_uri") redirect = v;
      if (k == "state") state = v;
    }
    std::optional<yt::Url> back = yt::parse_url(redirect);
    // A link whose redirect_uri has no port returns success without contacting anything.
    if (!back || !back->port) return {};  // another page: nothing to follow
    return follow(*back->port, back->path + "?state=" + yt::form_escape(state) + "&code=code-1");
  }
  // One-shot HTTP/1.1 GET over a loopback connection; the 10-second timeouts bound each read and
  // write, so a silent listener cannot hold the test indefinitely.
  Status follow(std::uint16_t port, const std::string& target) {
    auto c = platform::connect_loopback(port);
    if (!c) return fail("нет соединения");
    c->set_blocking_with_timeouts(std::chrono::milliseconds(10000));
    if (!c->write_all("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return fail("запись");
    char buf[1024];
    // No Content-Length is parsed: reading stops when the listener closes (0) or on an error
    // (negative), so the whole reply arrives only if the listener closes after answering.
    for (long n; (n = c->read(buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    // Success does not mean a reply was read; the caller checks answer.
    return {};
  }
};

// Client id that includes the running test's name, so each test gets its own credential target;
// for this suite it is "43-ui-SignInUploadCopyAndDisconnectThroughTheWindows" followed by
// yt::kClientIdSuffix.
std::string own_client_id() {
  return std::string("43-ui-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
         std::string(yt::kClientIdSuffix);
}

class YouTubeFlow : public test::UiTest {
 protected:
  // Members initialise in declaration order: client must come before target and s, which both read
  // it.
  std::shared_ptr<const yt::GoogleClient> client =
      std::make_shared<const yt::GoogleClient>(yt::GoogleClient{own_client_id(), "sec"});
  // Credential-store key for the client; SetUp deletes any refresh token under it so the start-up
  // check finds no sign-in, and TearDown deletes it again.
  std::string target = yt::credential_target(*client);
  // Owns the in-process network while the plain test runs; the TLS subclass leaves it null, which
  // run_flow uses to skip the byte count.
  std::unique_ptr<yt::test::FakeNet> net;
  BrowserShell shell;
  YouTubeState s = new_youtube_state(client);
  YouTubeContext ctx;
  Palette p = Palette::for_theme(settings::Theme::Dark);
  std::vector<std::string> clipboard;
  // Sum of the PUT body sizes seen by the handler; after one upload it should equal the file's
  // size.
  std::uint64_t uploaded_bytes = 0;

  // What the flow expects of the provider it talks to.
  struct Expect {
    // auth_prefix is how the opened sign-in link must start; link is what "Копировать ссылку" must
    // put on the clipboard.
    std::string auth_prefix, channel_id, channel_title, link;
    bool avatar = false;
  };
  Expect expect{"https://accounts.test/", "UCabcdefghijklmnopqrstu_", "Канал",
                "https://watch.test/watch?v=abcDEF-_123", false};
  // Records the textures made and released; run_flow checks the avatar's release at disconnection.
  std::shared_ptr<test::FakeTextures> textures = std::make_shared<test::FakeTextures>();

  // The context must point at the shell and the textures before the first frame, and clipboard
  // writes are collected here rather than sent to the system. GTEST_SKIP leaves SetUp when the
  // network cannot be set up; the token is deleted last, so every flow starts signed out.
  void SetUp() override {
    UiTest::SetUp();
    ctx.shell = &shell;
    ctx.textures = textures;
    ctx.set_clipboard = [this](const std::string& t) { clipboard.push_back(t); };
    if (!connect_network()) GTEST_SKIP() << skip_reason;
    ASSERT_TRUE(yt::delete_refresh_token(target).ok());
  }
  std::string skip_reason;
  // Virtual hook that returns false to skip the test. The base version routes by path: /token
  // gives a refresh token only for the authorization_code grant (later refreshes get an access
  // token alone), /revoke and channels answer 200, POST opens a resumable session, PUT counts
  // bytes, and anything else gets 404.
  virtual bool connect_network() {
    net = std::make_unique<yt::test::FakeNet>([this](const yt::test::Request& r) -> Result<HttpResponse> {
      if (r.path == "/token") {
        if (r.body.find("grant_type=authorization_code") != std::string::npos)
          return yt::test::reply(200, R"({"access_token":"at","refresh_token":"rt"})");
        return yt::test::reply(200, R"({"access_token":"at"})");
      }
      if (r.path == "/revoke") return yt::test::reply(200);
      if (r.path == "/youtube/v3/channels") return yt::test::reply(200, kChannelReply);
      if (r.path == "/upload/youtube/v3/videos" && r.method == "POST") {
        HttpResponse h = yt::test::reply(200);
        // The Location header carries the upload session the program must PUT the file to.
        h.location = "https://upload.test/upload/youtube/v3/videos?uploadType=resumable&upload_id=xyz";
        return h;
      }
      if (r.path == "/upload/youtube/v3/videos" && r.method == "PUT") {
        uploaded_bytes += r.body.size();
        // The id ends up in expect.link, and "private" is what the result window shows as "Доступ:
        // Приватный".
        return yt::test::reply(200, R"({"id":"abcDEF-_123","status":{"privacyStatus":"private"}})");
      }
      return yt::test::reply(404);
    });
    return true;
  }
  void run_flow();
  // A skipped run (skip_reason set) leaves the credential store untouched.
  void TearDown() override {
    if (skip_reason.empty()) (void)yt::delete_refresh_token(target);
    UiTest::TearDown();
  }

  std::function<void()> body() {
    return [this] { show_youtube_windows(s, ctx, p, false); };
  }
  // One frame of the program: the poll, then the windows.
  void step() {
    // Poll before drawing, as the program does each frame, so worker events are applied before the
    // windows read the state.
    poll_youtube_task(s, ctx);
    frame(body());
  }
  // Frames until the running operation has ended; a hang fails here.
  void until_idle() {
    // Wall-clock limit for one operation; the loop ends only when s.task is cleared by a final
    // event or by the worker going away.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (s.task) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the YouTube operation did not end";
      step();
      if (s.task) {
        // Wait for the worker's next event rather than spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    // Extra frames let the windows redraw with the final state, so the access nodes describe it.
    for (int i = 0; i < 5; ++i) step();
  }
  // Finds an access node from the last drawn frame by its exact label; returns nullptr if none
  // matches.
  const AccessNode* find(std::string_view label) {
    for (const AccessNode& n : access_nodes())
      if (n.label == label) return &n;
    return nullptr;
  }
  void click(std::string_view label) {
    // A few frames first so layout settles and the target has a position before it is looked up.
    for (int i = 0; i < 5; ++i) step();
    const AccessNode* n = find(label);
    ASSERT_TRUE(n) << label;
    ASSERT_TRUE(n->enabled) << label;
    // Clicks the centre of the node's rectangle; the assertions above require it to exist and be
    // enabled.
    click_at(ImVec2((n->min.x + n->max.x) / 2, (n->min.y + n->max.y) / 2), body());
  }
};

// Shared body of both tests; they differ only through connect_network, the client, the shell mode
// and Expect.
void YouTubeFlow::run_flow() {
  // The start-up check finds no stored sign-in: no channel, no message.
  step();
  until_idle();
  EXPECT_FALSE(s.channel);
  EXPECT_FALSE(s.account_message);

  s.account_window_open = true;
  // Consent is given first, then the sign-in runs: the shell is asked once and answers the
  // loopback listener.
  click("Принимаю условия и политику Velko");
  click("Войти через Google");
  until_idle();
  ASSERT_TRUE(s.channel) << s.account_message.value_or("");
  EXPECT_EQ(s.channel->title, expect.channel_title);
  EXPECT_EQ(s.channel->avatar.has_value(), expect.avatar);
  // The browser was asked exactly once, with a link to the expected provider, and the loopback
  // page answered 200.
  ASSERT_EQ(shell.opened.size(), 1u);
  EXPECT_TRUE(shell.opened[0].starts_with(expect.auth_prefix)) << shell.opened[0];
  EXPECT_NE(shell.answer.find("200 OK"), std::string::npos) << shell.answer;
  // The channel id is drawn as a label in the account window.
  EXPECT_TRUE(find(expect.channel_id));

  // A finished export is sent to YouTube.
  velko::test::TempDir dir;
  const std::string data(1000, 'v');
  // A non-ASCII file name checks the UTF-8 path round trip; the expected title is its stem.
  const std::filesystem::path file = dir / "Поездка.mp4";  // named from UTF-8
  velko::test::write_file(file, data);
  // Choosing a file closes the account window, opens the upload window and fills the title from
  // the stem.
  set_upload_file(s, file);
  EXPECT_FALSE(s.account_window_open);
  EXPECT_EQ(s.form.title, "Поездка");
  click("Не для детей");
  click("Загрузить на YouTube");
  until_idle();
  EXPECT_FALSE(s.upload_message) << *s.upload_message;
  // Only the in-process network counts bytes, so the TLS run skips this check.
  if (net) {
    EXPECT_EQ(uploaded_bytes, data.size());
  }
  ASSERT_TRUE(find("Видео загружено"));
  EXPECT_TRUE(find("Доступ: Приватный"));
  click("Копировать ссылку");
  ASSERT_EQ(clipboard.size(), 1u);
  EXPECT_EQ(clipboard[0], expect.link);
  click("Закрыть");
  EXPECT_FALSE(s.upload_window_open);

  s.account_window_open = true;
  // Disconnecting must clear the channel, the upload list and consent, and remove the stored
  // refresh token.
  click("Отключить Google");
  until_idle();
  EXPECT_FALSE(s.channel);
  EXPECT_TRUE(s.uploaded.empty());
  EXPECT_FALSE(s.consent_given);
  // read_refresh_token returns a result holding an optional; the optional must be empty after
  // disconnection.
  EXPECT_EQ(*yt::read_refresh_token(target), std::nullopt);
  EXPECT_TRUE(find("Войдите через Google, чтобы подключить канал."));
  // Only a channel with an avatar has a texture to release.
  if (expect.avatar) {
    EXPECT_EQ(textures->released.size(), 1u) << "the avatar goes with the channel";
  }
}

TEST_F(YouTubeFlow, SignInUploadCopyAndDisconnectThroughTheWindows) { run_flow(); }

// The same over real TLS against the fake provider on localhost:443; runs only
// from its CTest entry, which starts the provider and trusts its CA.
class YouTubeFlowTls : public YouTubeFlow {
 protected:
  // Holds the network set up in connect_network for the fixture's lifetime.
  std::unique_ptr<yt::ScopedNetwork> tls;
  // Runs before SetUp, so the replaced client, target, state and expectations are in place when
  // SetUp calls the overridden connect_network; s is rebuilt because the base one was made from
  // the base client.
  YouTubeFlowTls() {
    client = std::make_shared<const yt::GoogleClient>(
        yt::GoogleClient{"123456789012-dummydummydummydummydummydummy12.apps.googleusercontent.com",
                         "GOCSPX-dummy-secret-for-the-tests-00"});
    target = yt::credential_target(*client);
    s = new_youtube_state(client);
    expect = {"https://localhost/", "UCfakeChannel0123456789_", "Тестовый канал",
              "https://www.youtube.com/watch?v=abcDEF-_123", true};
    // The shell then follows the provider's own redirect instead of building the callback itself.
    shell.ask_provider = true;
  }
  bool connect_network() override {
    auto dir = platform::env_var("VELKO_TEST_FAKE_DIR");
    // Without VELKO_TEST_FAKE_DIR, or with it empty, the test is skipped with this reason.
    if (!dir || dir->empty()) {
      skip_reason = "runs from the youtube_ui_tls CTest entry, which starts the fake provider";
      return false;
    }
#ifdef _WIN32
    // On Windows no CA file is passed; the trailing comment says the test's prefix trusts the test
    // CA.
    auto transport = yt::make_https_transport();  // the prefix trusts the test CA
#else
    auto transport =
        yt::make_https_transport(platform::path_to_utf8(std::filesystem::path(*dir) / "ca.pem"));
#endif
    tls = std::make_unique<yt::ScopedNetwork>(yt::Network{
        yt::ServiceHosts{{"localhost", "localhost", "localhost"}, {"localhost", "localhost", "localhost"},
                         "localhost", "www.youtube.com"},
        transport, [](std::chrono::milliseconds) {}});
    // JSON is built by concatenation, so the id and secret must contain no quote or backslash.
    const std::string reset = R"({"client_id":")" + client->client_id + R"(","client_secret":")" +
                              *client->client_secret + R"("})";
    std::optional<yt::Url> u = yt::parse_url("https://localhost/_test/reset");
    Result<HttpResponse> r =
        yt::send_request("POST", *u, "localhost", {{"Content-Type", "application/json"}}, yt::as_bytes(reset));
    // A failed reset shows up as a failure; SetUp then skips the rest with an empty reason.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok();
  }
};

TEST_F(YouTubeFlowTls, SignInUploadCopyAndDisconnectThroughTheWindows) { run_flow(); }

}  // namespace
}  // namespace velko::ui
