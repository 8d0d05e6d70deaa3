/*
 * Tests the YouTube sign-in helpers: reading the Desktop client JSON and token replies, matching
 * OAuth errors, the code challenge and random tokens, adding the client secret to a form, the
 * stored refresh token's life cycle, and the loopback callback wait. Network calls go through
 * test::FakeNet, whose lambda picks each reply's status and body and whose transport log records
 * every request. StoredToken gives each test its own credential target and clears it before and
 * after the test. Callback runs wait_for_oauth_callback on a thread while the test plays the
 * browser over real loopback sockets.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fake_net.hpp"
#include "platform/loopback.hpp"
#include "platform/secrets.hpp"
#include "youtube/auth.hpp"

namespace velko::youtube {
namespace {

// A client id that parsing accepts, spliced into the JSON tables as the baseline good id.
const std::string kId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
// Both scopes at once; a token reply that grants only the upload scope is refused.
const std::string kScope =
    "https://api.test/auth/youtube.upload https://api.test/auth/youtube.readonly";

// With message null, a case must parse and yield the given secret. Surrounding spaces are trimmed
// from id and secret ("  s  " gives "s"). A missing, blank or non-string secret yields no secret
// rather than an error. Text after the JSON, a "web" client, a non-object "installed", an id with
// a space, a slash, another suffix or a 230-character prefix are refused.
TEST(ClientJson, Table) {
  struct Case {
    std::string json;
    const char* message;
    std::optional<std::string> secret;
  };
  const Case cases[] = {
      {R"({"installed":{"client_id":")" + kId + R"(","client_secret":"GOCSPX-abcdefghijklmnopqrstuvwxyz12"}})",
       nullptr, "GOCSPX-abcdefghijklmnopqrstuvwxyz12"},
      {R"({"installed":{"client_id":"  )" + kId + R"(  ","client_secret":"  s  "}})", nullptr, "s"},
      {R"({"installed":{"client_id":")" + kId + R"("}})", nullptr, std::nullopt},
      {R"({"installed":{"client_id":")" + kId + R"(","client_secret":"   "}})", nullptr, std::nullopt},
      {R"({"installed":{"client_id":")" + kId + R"(","client_secret":7}})", nullptr, std::nullopt},
      {R"({"installed":{"client_id":"ABC-DEF.apps.googleusercontent.com"}})", nullptr, std::nullopt},
      {"{", "Некорректный JSON клиента Google.", {}},
      {R"({"installed":{}} x)", "Некорректный JSON клиента Google.", {}},
      {R"({"web":{"client_id":")" + kId + R"("}})", "Выберите JSON клиента Google типа Desktop app.", {}},
      {R"([1])", "Выберите JSON клиента Google типа Desktop app.", {}},
      {R"({"installed":[]})", "В файле отсутствует идентификатор клиента Google.", {}},
      {R"({"installed":{"client_id":"  "}})", "В файле отсутствует идентификатор клиента Google.", {}},
      {R"({"installed":{"client_id":5}})", "В файле отсутствует идентификатор клиента Google.", {}},
      {R"({"installed":{"client_id":"a b.apps.googleusercontent.com"}})",
       "Некорректный идентификатор клиента Google Desktop.", {}},
      {R"({"installed":{"client_id":"123.example.com"}})", "Некорректный идентификатор клиента Google Desktop.", {}},
      {R"({"installed":{"client_id":"1.apps.googleusercontent.com/"}})",
       "Некорректный идентификатор клиента Google Desktop.", {}},
      {R"({"installed":{"client_id":")" + std::string(230, 'a') + R"(.apps.googleusercontent.com"}})",
       "Некорректный идентификатор клиента Google Desktop.", {}},
  };
  // ASSERT_FALSE inside the loop ends the whole test at the first bad case, and the streamed JSON
  // names that case.
  for (const auto& c : cases) {
    Result<GoogleClient> r = parse_google_client_json(c.json);
    if (c.message) {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error(), c.message) << c.json;
    } else {
      // gtest evaluates the streamed r.error() only when the assertion fails, so it is never read
      // from a successful result.
      ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
      EXPECT_EQ(r->client_secret, c.secret) << c.json;
    }
  }
}

TEST(ClientJson, BuiltInClientIsAbsentOrWellFormed) {
  // Builds without VELKO_GOOGLE_CLIENT_JSON (the tests' own) carry no client.
  auto c = load_google_client();
  // load_google_client may return nothing, so the suffix is checked only when a client is present.
  if (c) {
    EXPECT_TRUE(c->client_id.ends_with(kClientIdSuffix));
  }
}

// Every request gets HTTP 500, so no case here can depend on a network reply.
TEST(TokenResponse, Table) {
  test::FakeNet net([](const test::Request&) { return Result<HttpResponse>(test::reply(500)); });
  struct Case {
    std::string body;
    const char* message;
    std::optional<std::string> refresh;
  };
  // A null message means the case must succeed with the given refresh token. Tokens are trimmed,
  // and a blank refresh token counts as absent. A missing or blank scope is accepted, as are extra
  // scopes, either order and double spaces. Scopes must match whole words: "uploadX" does not
  // count as upload.
  const Case cases[] = {
      {R"({"access_token":" at ","refresh_token":" rt ","scope":")" + kScope + R"("})", nullptr, "rt"},
      {R"({"access_token":"at"})", nullptr, std::nullopt},
      {R"({"access_token":"at","refresh_token":"  ","scope":"  "})", nullptr, std::nullopt},
      {R"({"access_token":"at","scope":"openid https://api.test/auth/youtube.readonly  https://api.test/auth/youtube.upload"})",
       nullptr, std::nullopt},
      {R"({"access_token":"at","scope":"https://api.test/auth/youtube.upload"})",
       "Разрешите загрузку и чтение данных канала при входе в Google.", {}},
      {R"({"access_token":"at","scope":"https://api.test/auth/youtube.uploadX https://api.test/auth/youtube.readonly"})",
       "Разрешите загрузку и чтение данных канала при входе в Google.", {}},
      {R"({"access_token":"  "})", "Google не вернул токен доступа.", {}},
      {R"({"access_token":1})", "Google не вернул токен доступа.", {}},
      {R"(["at"])", "Google не вернул токен доступа.", {}},
      {"not json", "Google вернул некорректный ответ при входе.", {}},
      {"", "Google вернул некорректный ответ при входе.", {}},
  };
  for (const auto& c : cases) {
    Result<TokenResponse> r = parse_token_response(c.body);
    if (c.message) {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error(), c.message) << c.body;
    } else {
      ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
      EXPECT_EQ(r->refresh_token, c.refresh);
    }
  }
  // The table compares only refresh_token, so trimming of the access token is checked here: " at "
  // becomes "at".
  EXPECT_EQ(parse_token_response(R"({"access_token":" at "})")->access_token, "at");
}

// The error field matches only as a whole string after trimming, and case counts. A non-string
// error, text after the JSON, HTML or an array never matches.
TEST(OAuthError, Table) {
  EXPECT_TRUE(oauth_error_is(R"({"error":"invalid_grant"})", "invalid_grant"));
  EXPECT_TRUE(oauth_error_is(R"({"error":" invalid_grant ","error_description":"x"})", "invalid_grant"));
  EXPECT_FALSE(oauth_error_is(R"({"error":"Invalid_Grant"})", "invalid_grant"));
  EXPECT_FALSE(oauth_error_is(R"({"error":{"code":400}})", "invalid_grant"));
  EXPECT_FALSE(oauth_error_is(R"({"error":"invalid_grant"} trailing)", "invalid_grant"));
  EXPECT_FALSE(oauth_error_is("<html>", "invalid_grant"));
  EXPECT_FALSE(oauth_error_is(R"(["invalid_grant"])", "invalid_grant"));
}

TEST(Pkce, ChallengeOfTheKnownVerifier) {
  // The example pair of the PKCE standard.
  EXPECT_EQ(*code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Two separate calls; the checks need 43 characters, all from the URL-safe base64 alphabet, and
  // two results that differ.
  Result<std::string> a = random_url_token(), b = random_url_token();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
}

// The secret is form-encoded: a space becomes '+' and '/' becomes %2F. Without a secret the body
// comes back unchanged.
TEST(Form, ClientSecretIsAppendedOnlyWhenPresent) {
  GoogleClient with{kId, "s e/cret"}, without{kId, std::nullopt};
  EXPECT_EQ(append_client_secret("a=b", with), "a=b&client_secret=s+e%2Fcret");
  EXPECT_EQ(append_client_secret("a=b", without), "a=b");
}

// The client id is "999-" plus the running test's name plus kClientIdSuffix, so each test gets a
// different target.
struct StoredToken : ::testing::Test {
  // A credential of its own for each test: under Wine, parallel test processes share the store.
  GoogleClient client{std::string("999-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                          std::string(kClientIdSuffix),
                      std::nullopt};
  // target is declared after client, so its initializer sees the finished client; swapping the two
  // declarations would read an unbuilt member.
  std::string target = credential_target(client);
  // Leftovers from an earlier run are removed before the test starts, and a failure to remove them
  // stops the test.
  void SetUp() override { ASSERT_TRUE(delete_refresh_token(target).ok()); }
  // Cleanup ignores the result because the test may already have deleted the token.
  void TearDown() override { (void)delete_refresh_token(target); }
};

TEST_F(StoredToken, StoreReadReplaceDelete) {
  // The target is the fixed "Velko/YouTube/oauth/" prefix followed by the client id.
  EXPECT_EQ(target, "Velko/YouTube/oauth/999-StoreReadReplaceDelete.apps.googleusercontent.com");
  EXPECT_EQ(*read_refresh_token(target), std::nullopt);
  ASSERT_TRUE(store_refresh_token(target, "first").ok());
  // A second store must replace the first, not fail or keep the old value.
  ASSERT_TRUE(store_refresh_token(target, "second").ok());
  EXPECT_EQ(*read_refresh_token(target), "second");
  ASSERT_TRUE(delete_refresh_token(target).ok());
  EXPECT_EQ(*read_refresh_token(target), std::nullopt);
  EXPECT_TRUE(delete_refresh_token(target).ok());  // already gone counts as done
  // Accepted sizes run from 1 to 2560 bytes: empty and 2561 are refused, 2560 is stored.
  EXPECT_EQ(store_refresh_token(target, "").error(), "Некорректный размер токена обновления Google.");
  EXPECT_EQ(store_refresh_token(target, std::string(2561, 'a')).error(), "Некорректный размер токена обновления Google.");
  EXPECT_TRUE(store_refresh_token(target, std::string(2560, 'a')).ok());
  // Writes raw bytes straight to the platform store, bypassing store_refresh_token, so that
  // reading meets a value read_refresh_token rejects.
  ASSERT_EQ(platform::write_credential(target, "\xC3\x28"), 0);
  EXPECT_EQ(read_refresh_token(target).error(), "Повреждён сохранённый токен обновления Google.");
}

TEST_F(StoredToken, RefreshKeepsReplacesOrDropsTheStoredToken) {
  std::string status_and_body;
  test::FakeNet net([&](const test::Request&) {
    // status_and_body holds "NNN body": the first three characters give the status and substr(4)
    // skips them and the space.
    std::uint16_t s = static_cast<std::uint16_t>(std::stoi(status_and_body.substr(0, 3)));
    return Result<HttpResponse>(test::reply(s, status_and_body.substr(4)));
  });
  // Nothing stored: not connected, no request.
  auto r = refresh_access_token(client);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(net.transport->log().empty());

  ASSERT_TRUE(store_refresh_token(target, "rt-1").ok());
  status_and_body = R"(200 {"access_token":"at-1"})";
  r = refresh_access_token(client);
  // A reply without a refresh token keeps the stored one.
  EXPECT_EQ(**r, "at-1");
  EXPECT_EQ(*read_refresh_token(target), "rt-1");
  auto req = net.transport->log().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "https://oauth2.test/token");
  EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
  // The client has no secret, so the form ends at client_id.
  EXPECT_EQ(req.body, "grant_type=refresh_token&refresh_token=rt-1&client_id=" + client.client_id);

  // A refresh token in the reply replaces the stored one.
  status_and_body = R"(200 {"access_token":"at-2","refresh_token":"rt-2"})";
  EXPECT_EQ(**refresh_access_token(client), "at-2");
  EXPECT_EQ(*read_refresh_token(target), "rt-2");

  // Any other 400 error is reported and leaves the stored token in place.
  status_and_body = R"(400 {"error":"invalid_request"})";
  EXPECT_EQ(refresh_access_token(client).error(), "Google отклонил обновление доступа.");
  EXPECT_EQ(*read_refresh_token(target), "rt-2");

  // invalid_grant counts as disconnected: success with no access token, and the stored token is
  // deleted.
  status_and_body = R"(400 {"error":"invalid_grant"})";
  r = refresh_access_token(client);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(*read_refresh_token(target), std::nullopt);
}

TEST_F(StoredToken, RevokeDeletesOnlyWhenGoogleAgrees) {
  std::uint16_t status = 503;
  std::string body;
  test::FakeNet net([&](const test::Request&) { return Result<HttpResponse>(test::reply(status, body)); });
  ASSERT_TRUE(store_refresh_token(target, "rt x").ok());
  // A 503 is reported with its status, and the token is kept so the user can retry.
  EXPECT_EQ(revoke_google_access(client).error(), "Google не отозвал доступ (HTTP 503). Повторите отключение.");
  EXPECT_EQ(*read_refresh_token(target), "rt x");
  auto req = net.transport->log().back();
  EXPECT_EQ(req.url, "https://oauth2.test/revoke");
  // The space in the stored token is form-encoded as '+'.
  EXPECT_EQ(req.body, "token=rt+x");  // no client id or secret

  // A 400 with invalid_token counts as revoked, so the stored token is deleted.
  status = 400;
  body = R"({"error":"invalid_token"})";
  EXPECT_TRUE(revoke_google_access(client).ok());
  EXPECT_EQ(*read_refresh_token(target), std::nullopt);
  // Nothing stored: done without a request.
  std::size_t before = net.transport->log().size();
  EXPECT_TRUE(revoke_google_access(client).ok());
  EXPECT_EQ(net.transport->log().size(), before);
}

// The browser's side of the loopback redirect.
std::string browser_get(std::uint16_t port, const std::string& raw_request) {
  // Returns the marker texts "no connection" or "write failed", which no expected reply equals.
  // The 5 s timeouts keep a stalled server from hanging the test.
  auto c = platform::connect_loopback(port);
  if (!c) return "no connection";
  c->set_blocking_with_timeouts(std::chrono::milliseconds(5000));
  if (!c->write_all(raw_request)) return "write failed";
  std::string out;
  char buf[1024];
  // Reads until the server closes (0) or the read fails or times out (negative).
  for (;;) {
    long n = c->read(buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Returns everything after the first "<p>" to the end of the reply, so an equality check also
// needs the page text to be the reply's last bytes.
std::string page_of(const std::string& reply) {
  auto p = reply.find("<p>");
  return p == std::string::npos ? "" : reply.substr(p + 3);
}

// The listener is bound when the fixture is built. SetUp makes it non-blocking, reads its port,
// and starts the wait with state "st4te" on the waiter thread.
struct Callback : ::testing::Test {
  std::unique_ptr<platform::LoopbackListener> listener = platform::bind_loopback_listener();
  std::uint16_t port = 0;
  CancelFlag cancel{false};
  // Empty while the wait runs; the waiter thread fills it with the wait's result.
  std::optional<Result<std::string>> outcome;
  std::thread waiter;
  void SetUp() override {
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->set_non_blocking());
    port = *listener->local_port();
    waiter = std::thread([this] { outcome.emplace(wait_for_oauth_callback(*listener, port, "st4te", cancel)); });
  }
  // Cancelling and then joining keeps the waiter, which uses this fixture, from outliving it.
  void TearDown() override {
    cancel = true;
    if (waiter.joinable()) waiter.join();
  }
  std::string get(const std::string& target) {
    return browser_get(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
};

// Each case must get its status, its page text and the no-store and no-referrer headers, and none
// of them ends the wait. A non-GET method, a path other than exactly /callback, a wrong state, an
// error without state, a duplicate state ending on another value, and an empty or missing code are
// all refused.
TEST_F(Callback, AnswersEachRequestAndEndsOnlyOnCodeOrDenial) {
  struct Case {
    std::string request;
    const char* status;
    const char* page;
  };
  const Case cases[] = {
      {"POST /callback?state=st4te&code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "Only GET is accepted."},
      {"GET /callback/?state=st4te&code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Unknown path."},
      {"GET /Callback?state=st4te&code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Unknown path."},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Unknown path."},
      {"GET /callback?state=wrong&code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Неверный код состояния. Вернитесь в Velko."},
      {"GET /callback?error=access_denied HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Неверный код состояния. Вернитесь в Velko."},
      {"GET /callback?state=st4te&code=c&state=other HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Неверный код состояния. Вернитесь в Velko."},
      {"GET /callback?state=st4te&code= HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Missing code."},
      {"GET /callback?state=st4te HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Missing code."},
  };
  for (const auto& c : cases) {
    std::string r = browser_get(port, c.request);
    EXPECT_TRUE(r.starts_with(c.status)) << c.request << " -> " << r;
    EXPECT_EQ(page_of(r), c.page) << c.request;
    EXPECT_NE(r.find("Cache-Control: no-store\r\n"), std::string::npos);
    EXPECT_NE(r.find("Referrer-Policy: no-referrer\r\n"), std::string::npos);
  }
  // A connection that sends nothing is dropped without an answer; the wait goes on.
  EXPECT_EQ(browser_get(port, ""), "");
  EXPECT_EQ(browser_get(port, std::string(9000, 'G')), "");
  EXPECT_FALSE(outcome.has_value());
  // Later parameters win: the last state is "st4te" and the last code, "the%2Bcode", decodes to
  // "the+code".
  std::string ok = get("/callback?state=other&code=x&state=st4te&code=the%2Bcode");
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK")) << ok;
  EXPECT_EQ(page_of(ok), "Код передан. Закройте вкладку и вернитесь в Velko.");
  // The 200 answer ends the wait, so the join returns.
  waiter.join();
  ASSERT_TRUE(outcome && outcome->ok());
  EXPECT_EQ(**outcome, "the+code");
  // The listener no longer answers once the wait has ended: a second callback is not read.
}

// An error parameter next to a valid state and code ends the wait as a denial, not with the code.
TEST_F(Callback, ErrorWinsOverCode) {
  std::string r = get("/callback?state=st4te&code=c&error=access_denied");
  EXPECT_EQ(page_of(r), "Доступ не предоставлен. Вернитесь в Velko.");
  waiter.join();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error(), "Доступ к YouTube не предоставлен.");
}

// Setting the flag before any request is enough to end the wait with the cancellation message.
TEST_F(Callback, CancelEndsTheWait) {
  cancel = true;
  waiter.join();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error(), "Вход в Google отменён.");
}

}  // namespace
}  // namespace velko::youtube
