// The whole YouTube flow against the fake provider over real TLS on
// localhost:443. These tests run only from their own CTest entry, which
// starts the provider and hands over the folder of its test CA.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/loopback.hpp"
#include "platform/os.hpp"
#include "platform/secrets.hpp"
#include "support/gate.hpp"
#include "support/support.hpp"
#include "youtube/channel.hpp"
#include "youtube/tasks.hpp"

namespace velko::youtube {
namespace {

// Client credentials registered with the fake provider by trust_and_connect;
// SignInConnectUploadRevoke checks that the secret appears in no reported text and not in the
// authorization URL.
const std::string kClientId = "123456789012-dummydummydummydummydummydummy12.apps.googleusercontent.com";
const std::string kClientSecret = "GOCSPX-dummy-secret-for-the-tests-00";

std::optional<std::filesystem::path> fake_dir() {
  // Unset or empty means the provider is not running, and SetUp skips the test.
  auto v = platform::env_var("VELKO_TEST_FAKE_DIR");
  if (!v || v->empty()) return std::nullopt;
  return std::filesystem::path(*v);
}

std::string read_all(const std::filesystem::path& p) {
  // A file that cannot be opened yields an empty string, which SetUp rejects for ca.pem.
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

#ifdef _WIN32
// The test CA is trusted only inside this test's Wine prefix, and only while a test runs.
std::vector<BYTE> ca_der(const std::string& pem) {
  // The first call only measures: with a null buffer it stores the needed size in n. The second
  // decodes into that buffer; on failure the vector is cleared, and resize(n) trims it to the
  // length written.
  DWORD n = 0;
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &n, nullptr, nullptr);
  std::vector<BYTE> der(n);
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &n, nullptr, nullptr)) der.clear();
  der.resize(n);
  return der;
}
// Adds the CA to, or removes it from, the current user's Root store. Adding replaces an existing
// copy, so repeated runs succeed; removing looks up the store's copy matching the decoded
// certificate, and an absent one counts as removed.
bool set_ca_trusted(const std::string& pem, bool trusted) {
  std::vector<BYTE> der = ca_der(pem);
  if (der.empty()) return false;
  HCERTSTORE st = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!st) return false;
  bool ok = false;
  if (trusted) {
    ok = CertAddEncodedCertificateToStore(st, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  } else {
    PCCERT_CONTEXT want = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    PCCERT_CONTEXT found = want ? CertFindCertificateInStore(st, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, want, nullptr)
                                : nullptr;
    // CertDeleteCertificateFromStore releases found itself, so only want is freed below.
    ok = found ? CertDeleteCertificateFromStore(found) : true;
    if (want) CertFreeCertificateContext(want);
    // Wine writes the deletion back only on commit.
    CertControlStore(st, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  CertCloseStore(st, 0);
  return ok;
}
#endif

ServiceHosts local_hosts() {
  // Every service host points at the fake provider on localhost; the last field is the host the
  // watch link is built on, as the upload's link later shows.
  return ServiceHosts{{"localhost", "localhost", "localhost"}, {"localhost", "localhost", "localhost"}, "localhost",
                      "www.youtube.com"};
}

struct TlsFlow : ::testing::Test {
  std::filesystem::path dir;
  std::string ca_pem;
  // The network installed for the test; get, control and the tasks send through whichever network
  // is in force.
  std::unique_ptr<ScopedNetwork> net;
  // Every pause the code asked for, in milliseconds, in order.
  std::vector<std::uint64_t> pauses;

  void SetUp() override {
    auto d = fake_dir();
    if (!d) GTEST_SKIP() << "runs from the youtube_tls CTest entry, which starts the fake provider";
    dir = *d;
    ca_pem = read_all(dir / "ca.pem");
    ASSERT_FALSE(ca_pem.empty());
  }
  // Must run before get, control or any task, since they need the network it installs and the
  // provider state it resets. On Windows the transport relies on the system store the TrustTestCa
  // step filled; elsewhere it is handed the CA file.
  void trust_and_connect() {
#ifdef _WIN32
    // The prefix trusts the test CA from the TlsSetup step on.
    auto transport = make_https_transport();
#else
    auto transport = make_https_transport(platform::path_to_utf8(dir / "ca.pem"));
#endif
    // Pauses between attempts are counted, not slept: the run stays short.
    net = std::make_unique<ScopedNetwork>(Network{local_hosts(), transport, [this](std::chrono::milliseconds d) {
                                                    pauses.push_back(static_cast<std::uint64_t>(d.count()));
                                                  }});
    // /_test/reset starts the provider afresh with these client credentials.
    ASSERT_TRUE(control("/_test/reset", R"({"client_id":")" + kClientId + R"(","client_secret":")" + kClientSecret +
                                            R"("})")
                    .ok());
  }
  static Result<HttpResponse> get(const std::string& path_and_query) {
    // Builds an https URL on localhost from a path and query such as /exact.
    std::optional<Url> u = parse_url("https://localhost" + path_and_query);
    return send_request("GET", *u, "localhost", {}, {});
  }
  // POSTs a JSON body to one of the provider's /_test endpoints.
  static Result<HttpResponse> control(const std::string& path, const std::string& body) {
    std::optional<Url> u = parse_url("https://localhost" + path);
    return send_request("POST", *u, "localhost", {{"Content-Type", "application/json"}}, as_bytes(body));
  }
  // The provider's record of what happened so far; a failed request records a non-fatal failure
  // and yields a null JSON value.
  static nlohmann::json state() {
    auto r = control("/_test/state", "");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? nlohmann::json::parse(r->body) : nlohmann::json();
  }
};

std::vector<TaskEvent> drain(YouTubeTask& task) {
  // Allows up to 60 seconds per event over real TLS.
  std::vector<TaskEvent> out;
  for (;;) {
    auto e = task.events.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    if (!e) break;
    out.push_back(std::move(*e));
  }
  return out;
}

std::string browser(std::uint16_t port, const std::string& target) {
  // Plays the browser on the loopback listener; an empty string means it could not connect or
  // write, which the sign-in test uses to show the listener has closed.
  auto c = platform::connect_loopback(port);
  if (!c) return "";
  c->set_blocking_with_timeouts(std::chrono::milliseconds(10000));
  if (!c->write_all("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return "";
  std::string out;
  char buf[1024];
  for (long n; (n = c->read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Windows caches the root store in a process once a chain has been built, so
// the test CA is trusted and distrusted by processes of their own; on Linux the
// tests hand the CA to libcurl instead.
TEST_F(TlsFlow, TrustTestCa) {
#ifdef _WIN32
  ASSERT_TRUE(set_ca_trusted(ca_pem, true));
#endif
}

TEST_F(TlsFlow, DistrustTestCa) {
#ifdef _WIN32
  ASSERT_TRUE(set_ca_trusted(ca_pem, false));
#endif
}

TEST_F(TlsFlow, UntrustedCertificateIsRefused) {
  // A transport built without the CA file must refuse the provider's certificate; the error's
  // prefix names the failing WinHTTP or libcurl call.
  ScopedNetwork plain(Network{local_hosts(), make_https_transport(), [](std::chrono::milliseconds) {}});
  Result<HttpResponse> r = get("/_test/state");
  ASSERT_FALSE(r.ok());
#ifdef _WIN32
  EXPECT_TRUE(r.error().starts_with("WinHttpSendRequest. ")) << r.error();
#else
  EXPECT_TRUE(r.error().starts_with("curl_easy_perform. ")) << r.error();
#endif
}

TEST_F(TlsFlow, RepliesAreBoundedAndRedirectsReturned) {
  trust_and_connect();
  // The reply limit is inclusive: exactly 1048576 bytes pass, and the larger /big fails with the
  // limit in its message.
  Result<HttpResponse> exact = get("/exact");
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->body.size(), 1048576u);
  Result<HttpResponse> big = get("/big");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "Ответ YouTube API превышает 1048576 байт.");
  // 25 headers fit under the header limit and 40 do not.
  EXPECT_TRUE(get("/many-headers/25").ok());
  Result<HttpResponse> headers = get("/many-headers/40");
  ASSERT_FALSE(headers.ok());
  EXPECT_EQ(headers.error(), "Слишком большие заголовки ответа YouTube API.");
  // Redirects are not followed: the 302 comes back with its Location and an empty body.
  Result<HttpResponse> redirect = get("/redirect");
  ASSERT_TRUE(redirect.ok());
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(redirect->location, "https://localhost/exact");
  EXPECT_TRUE(redirect->body.empty());
  // Range and Retry-After come back as raw strings for the upload code to parse.
  Result<HttpResponse> h = get("/headers");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->status, 308);
  EXPECT_EQ(h->range, "bytes=0-999");
  EXPECT_EQ(h->retry_after, "5");
  // A token the service no longer knows.
  EXPECT_EQ(fetch_my_channel("AT-expired").error(), "YouTube не вернул данные канала (HTTP 401).");
  // The provider lists every protocol rule the client broke; none is expected.
  EXPECT_TRUE(state()["violations"].empty());
}

TEST_F(TlsFlow, SignInConnectUploadRevoke) {
  trust_and_connect();
  // The credentials arrive wrapped in an installed object, the form this parser reads.
  Result<GoogleClient> parsed = parse_google_client_json(R"({"installed":{"client_id":")" + kClientId +
                                                         R"(","client_secret":")" + kClientSecret + R"("}})");
  ASSERT_TRUE(parsed.ok());
  auto client = std::make_shared<const GoogleClient>(*parsed);
  const std::string target = credential_target(*client);
  // Starting without a stored token forces the connect task through the browser.
  ASSERT_TRUE(delete_refresh_token(target).ok());
  std::vector<std::string> texts;  // everything the flow could show or log
  Repaint repaint([] {});

  // Sign in: the test plays the browser.
  Result<YouTubeTask> connect = spawn_connect_task(client, true, repaint);
  ASSERT_TRUE(connect.ok());
  auto open = connect->events.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  ASSERT_TRUE(open && std::holds_alternative<event::OpenBrowser>(*open));
  std::string auth_url = std::get<event::OpenBrowser>(*open).url;
  std::optional<Url> au = parse_url(auth_url);
  ASSERT_TRUE(au && au->scheme == "https");
  FormPairs q = parse_form(*au->query);
  std::string state_token, challenge, method, redirect_uri;
  // Reads the parameters by name, not by position.
  for (auto& [k, v] : q) {
    if (k == "state") state_token = v;
    if (k == "code_challenge") challenge = v;
    if (k == "code_challenge_method") method = v;
    if (k == "redirect_uri") redirect_uri = v;
  }
  EXPECT_EQ(method, "S256");
  EXPECT_EQ(challenge.size(), 43u);
  // Follows the authorization URL on the provider, which answers with a 302 to the loopback
  // redirect carrying code and state.
  Result<HttpResponse> page = get(au->path_and_query());
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_EQ(page->status, 302);
  ASSERT_TRUE(page->location);
  std::optional<Url> back = parse_url(*page->location);
  ASSERT_TRUE(back && *back->host == "127.0.0.1" && back->port);
  std::uint16_t port = *back->port;
  std::string code;
  for (auto& [k, v] : parse_form(*back->query))
    if (k == "code") code = v;
  // A forged callback and an empty one are turned away; the sign-in goes on.
  EXPECT_NE(browser(port, "/callback?state=forged&code=" + form_escape(code)).find("400 Bad Request"), std::string::npos);
  EXPECT_NE(browser(port, "/callback?state=" + form_escape(state_token)).find("Missing code."), std::string::npos);
  // The genuine callback, with the provider's code and state, completes the sign-in.
  std::string answer = browser(port, back->path_and_query());
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
  auto connected = drain(*connect);
  ASSERT_EQ(connected.size(), 1u);
  auto& c = std::get<event::Connected>(connected[0]).result;
  ASSERT_TRUE(c.ok()) << c.error();
  ASSERT_TRUE(c->has_value());
  const Channel& channel = **c;
  EXPECT_EQ(channel.id, "UCfakeChannel0123456789_");
  EXPECT_EQ(channel.title, "Тестовый канал");
  ASSERT_TRUE(channel.avatar.has_value());
  EXPECT_EQ((*channel.avatar)[0], 255);
  EXPECT_EQ((*channel.avatar)[1], 128);
  EXPECT_EQ((*channel.avatar)[3], 255);
  // The listener is gone: a second callback finds nobody.
  EXPECT_EQ(browser(port, back->path_and_query()), "");

  nlohmann::json s = state();
  // The provider checked the PKCE verifier once and issued one refresh token, the one now stored.
  EXPECT_EQ(s["pkce_checked"], 1);
  ASSERT_EQ(s["refresh_tokens"].size(), 1u);
  const std::string refresh = s["refresh_tokens"][0];
  EXPECT_EQ(*read_refresh_token(target), refresh);

  // Upload 8 MiB + 1 byte through one 503, one dropped connection and a slow reply.
  velko::test::TempDir tmp;
  auto file = tmp / "clip.mp4";
  // One byte over the 8388608-byte chunk, so the upload takes two chunks.
  std::string data(8388609, '\0');
  // Bytes vary with position, so the provider's SHA-256 of what it assembled matches only if every
  // chunk lands at its offset.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  velko::test::write_file(file, data);
  auto digest = platform::sha256(as_bytes(data));
  // Armed before the upload starts, so the faults hit the upload's own requests.
  ASSERT_TRUE(control("/_test/faults", R"(["503",null,"drop","stall:0.3"])").ok());
  VideoMetadata meta;
  meta.title = "  Клип ";
  Result<YouTubeTask> up = spawn_upload_task(client, channel.id, file, meta, repaint);
  ASSERT_TRUE(up.ok());
  auto events = drain(*up);
  ASSERT_FALSE(events.empty());
  std::vector<std::uint64_t> sent;
  // All events but the last are Progress, and retries add no repeats: 0 at the start, then one
  // after each chunk.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) sent.push_back(std::get<event::Progress>(events[i]).sent);
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{0, 8388608, 8388609}));
  auto& uploaded = std::get<event::Uploaded>(events.back()).result;
  ASSERT_TRUE(uploaded.ok()) << uploaded.error();
  EXPECT_EQ(uploaded->link, "https://www.youtube.com/watch?v=abcDEF-_123");
  EXPECT_EQ(uploaded->privacy, Privacy::Unlisted);
  // 500 / 50 = 10 slices plus 1000 / 50 = 20 slices give 30 recorded pauses.
  EXPECT_EQ(pauses.size(), 30u);  // 500 ms, then 1000 ms, in slices of 50 ms
  s = state();
  ASSERT_EQ(s["uploads"].size(), 1u);
  const nlohmann::json& got = s["uploads"].begin().value();
  EXPECT_EQ(got["size"], 8388609);
  // The title arrives trimmed of its surrounding spaces.
  EXPECT_EQ(got["title"], "Клип");
  std::string hex;
  // Lower-case hex of the local digest, compared with the one the provider computed.
  for (auto b : *digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  EXPECT_EQ(got["sha256"], hex);

  // Revoke: the stored token is gone, here and at the provider.
  Result<YouTubeTask> rv = spawn_revoke_task(client, repaint);
  auto revoked = drain(*rv);
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_TRUE(std::get<event::Revoked>(revoked[0]).result.ok());
  EXPECT_EQ(*read_refresh_token(target), std::nullopt);
  s = state();
  EXPECT_TRUE(s["refresh_tokens"].empty());
  EXPECT_TRUE(s["violations"].empty()) << s["violations"].dump();

  // After revoking, an upload reports the lost connection.
  Result<YouTubeTask> again = spawn_upload_task(client, channel.id, file, meta, repaint);
  // Without a token the task emits two events, the second carrying the reconnect error.
  auto lost = drain(*again);
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(std::get<event::Uploaded>(lost[1]).result.error(), "Подключите канал YouTube заново.");

  // No token, code or secret in anything the flow reported.
  for (auto* list : {&connected, &events, &revoked, &lost})
    for (const auto& e : *list) {
      if (auto* x = std::get_if<event::Connected>(&e); x && !x->result.ok()) texts.push_back(x->result.error());
      if (auto* x = std::get_if<event::Uploaded>(&e)) texts.push_back(x->result.ok() ? x->result->link : x->result.error());
      if (auto* x = std::get_if<event::Revoked>(&e); x && !x->result.ok()) texts.push_back(x->result.error());
    }
  // issued holds every value the provider handed out; none may appear in a reported text or in the
  // authorization URL.
  for (const auto& secret : s["issued"]) {
    std::string v = secret;
    for (const auto& t : texts) EXPECT_EQ(t.find(v), std::string::npos);
    EXPECT_EQ(auth_url.find(v), std::string::npos);
  }
  for (const auto& t : texts) EXPECT_EQ(t.find(kClientSecret), std::string::npos);
  EXPECT_EQ(auth_url.find(kClientSecret), std::string::npos);
}

// A chunk the server takes and never answers: the upload's stop ends the
// request under way (at exit the App sets that stop and waits for the thread),
// instead of leaving the thread inside the HTTPS library until its time-outs.
TEST_F(TlsFlow, AStopEndsAChunkTheServerNeverAnswers) {
  trust_and_connect();
  // /_test/token gets an access token straight from the provider, so upload_video runs without a
  // sign-in.
  Result<HttpResponse> tok = control("/_test/token", "");
  ASSERT_TRUE(tok.ok()) << tok.error();
  const std::string token = nlohmann::json::parse(tok->body)["access_token"];
  velko::test::TempDir tmp;
  auto file = tmp / "clip.mp4";
  // 1 MiB fits in one chunk, so the hang hits the only PUT.
  velko::test::write_file(file, std::string(1 << 20, 'v'));
  ASSERT_TRUE(control("/_test/faults", R"(["hang"])").ok());
  VideoMetadata meta;
  meta.title = "Клип";
  CancelFlag cancel{false};
  std::optional<Result<UploadedVideo>> result;
  // Runs on its own thread so the test can set cancel while the request hangs; result is read only
  // after join.
  std::thread uploader([&] { result = upload_video(token, file, meta, [](std::uint64_t, std::uint64_t) {}, cancel); });
  // Polls the provider for up to 60 seconds until it reports a hung request; a missing hung field
  // counts as 0.
  const bool hung = velko::test::eventually([] { return state().value("hung", 0) >= 1; },
                                            std::chrono::milliseconds(60000));
  // The stop and the join come before any ASSERT, so a failed check never leaves a joinable
  // thread, which std::thread's destructor would turn into std::terminate.
  const auto stopped_at = std::chrono::steady_clock::now();
  cancel.store(true);
  uploader.join();
  const auto ended_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(hung) << "the server never got the chunk";
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error(), "Загрузка остановлена. Если файл уже отправлен, проверьте YouTube Studio.");
  // The request's own time-out is 30 s; a stop is seen within about a second.
  EXPECT_LT(ended_at - stopped_at, std::chrono::seconds(2));
  EXPECT_TRUE(state()["violations"].empty());
}

}  // namespace
}  // namespace velko::youtube
