/*
 * Runs Google sign-in for a desktop app and keeps its refresh token in the Windows credential
 * store, one entry per client ID. sign_in_with_google makes a state and a PKCE verifier, sends the
 * authorization address to the sink as an OpenBrowser event, waits for the loopback callback,
 * exchanges the code and stores the refresh token. refresh_access_token and revoke_google_access
 * read that stored token later. An invalid_grant on refresh, or a successful or invalid_token
 * revoke, deletes it. Hosts come from current_network() on each call, and every failure returns as
 * a Result or Status carrying a user-facing message.
 */
#include "youtube/auth.hpp"

#include <thread>

#include "common/text.hpp"
#include "platform/os.hpp"
#include "platform/secrets.hpp"
#include "youtube/callback_server.hpp"
#include "youtube/http.hpp"
#include "youtube/json_reader.hpp"

namespace velko::youtube {

namespace detail {
// The client description given to the build, or empty (generated at configure time).
extern const std::string_view builtin_google_client;
}  // namespace detail

namespace {

// Upper bound checked by store_refresh_token; an empty or longer token is rejected before the
// credential store is touched.
constexpr std::size_t kMaxRefreshTokenBytes = 2560;
constexpr std::string_view kStoredTokenBroken = "Повреждён сохранённый токен обновления Google.";

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Only ASCII letters, digits, '-', '.' and '_' pass, so an ID containing a space or a non-ASCII
// byte never reaches a URL or the credential target name.
bool client_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

std::string token_url(const ServiceHosts& h) { return "https://" + h.token_host() + "/token"; }
std::string revoke_url(const ServiceHosts& h) { return "https://" + h.token_host() + "/revoke"; }

const HeaderPairs& form_headers() {
  // Never destroyed, like the network: a revoke may still be running at exit.
  static const auto* h = new HeaderPairs{{"Content-Type", "application/x-www-form-urlencoded"}};
  return *h;
}

}  // namespace

// Returns null both when the build has no client and when the built-in JSON fails to parse; the
// parse message is dropped, so callers cannot tell the two apart.
std::shared_ptr<const GoogleClient> load_google_client() {
  if (detail::builtin_google_client.empty()) return nullptr;
  Result<GoogleClient> c = parse_google_client_json(detail::builtin_google_client);
  if (!c) return nullptr;
  return std::make_shared<const GoogleClient>(std::move(*c));
}

// Accepts only the "installed" (Desktop app) shape. The trimmed ID must end with kClientIdSuffix,
// be at most 256 bytes and use only client_id_char characters. The secret is optional and is kept
// only if it is non-empty after trimming.
Result<GoogleClient> parse_google_client_json(std::string_view json_text) {
  std::optional<json::Document> parsed = json::parse_strict(json_text);
  if (!parsed) return fail("Некорректный JSON клиента Google.");
  const json::Value* installed = parsed->root().find("installed");
  if (!installed) return fail("Выберите JSON клиента Google типа Desktop app.");
  const char* no_id = "В файле отсутствует идентификатор клиента Google.";
  const json::Value* client_id = installed->find("client_id");
  if (!installed->is_object() || !client_id || !client_id->is_string()) return fail(no_id);
  std::string id = trimmed(client_id->text());
  if (id.empty()) return fail(no_id);
  bool good = id.size() >= kClientIdSuffix.size() && id.size() <= 256 && id.ends_with(kClientIdSuffix);
  for (char c : id) good = good && client_id_char(c);
  if (!good) return fail("Некорректный идентификатор клиента Google Desktop.");
  GoogleClient client;
  client.client_id = id;
  if (const json::Value* s = installed->find("client_secret"); s && s->is_string()) {
    std::string secret = trimmed(s->text());
    if (!secret.empty()) client.client_secret = secret;
  }
  return client;
}

std::string scope_text(std::string_view data_host) {
  std::string base = "https://" + std::string(data_host);
  return base + "/auth/youtube.upload " + base + "/auth/youtube.readonly";
}

// One credential entry per client ID, so a build with a different client never picks up another
// client's refresh token.
std::string credential_target(const GoogleClient& client) { return "Velko/YouTube/oauth/" + client.client_id; }

// Standard base64url without '=' padding. Each full 3-byte group yields 4 characters, one leftover
// byte yields 2 and two leftover bytes yield 3. For 32 bytes: 10 groups give 40 characters, and
// the 2 leftover bytes give 3 more, 43 in all.
std::string base64url(std::span<const std::uint8_t> bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8 values are promoted to int before shifting, so the 24-bit group fits without
    // overflow.
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = bytes[i] << 16;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
  }
  return out;
}

// 32 bytes from the platform random source become 43 URL-safe characters. The same routine makes
// both the OAuth state and the PKCE verifier, which PKCE requires to be 43 to 128 characters long.
Result<std::string> random_url_token() {
  std::array<std::uint8_t, 32> bytes{};
  if (!platform::fill_random(bytes)) return fail("Не удалось создать защищённый запрос на вход.");
  return base64url(bytes);
}

// The S256 challenge: SHA-256 of the verifier's bytes, encoded as unpadded base64url, matching the
// code_challenge_method sent with the authorization request.
Result<std::string> code_challenge(std::string_view verifier) {
  auto digest = platform::sha256(as_bytes(verifier));
  if (!digest) return fail("Не удалось создать защищённый запрос на вход.");
  return base64url(*digest);
}

// Minimal HTTP reply on the loopback connection. The body is written only if the header write
// succeeded, and Content-Length equals the body size, so the browser reads the whole page before
// the close. no-store and no-referrer keep the callback address, which carries the code, out of
// caches and referrers.
void write_callback_page(platform::LoopbackConnection& connection, std::string_view status, std::string_view page) {
  std::string body = "<!doctype html><meta charset=\"utf-8\"><p>" + std::string(page);
  std::string head = "HTTP/1.1 " + std::string(status) +
                     "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                     "Referrer-Policy: no-referrer\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  if (connection.write_all(head)) connection.write_all(body);
}

// Passes the steady clock to serve_oauth_callback, which takes its clock as a parameter.
Result<std::string> wait_for_oauth_callback(platform::LoopbackListener& listener, std::uint16_t port,
                                            std::string_view expected_state, const CancelFlag& cancel) {
  return serve_oauth_callback(listener, port, expected_state, cancel, steady_wait_clock());
}

// On success the refresh token is already stored, and the returned value is the access token for
// immediate use.
Result<std::string> sign_in_with_google(const GoogleClient& client, const EventSink& sink, const CancelFlag& cancel) {
  auto listener = platform::bind_loopback_listener();
  if (!listener) return fail("Не удалось открыть локальный порт для входа в Google.");
  if (!listener->set_non_blocking()) return fail("Не удалось настроить локальное подключение для входа в Google.");
  std::optional<std::uint16_t> port = listener->local_port();
  if (!port) return fail("Не удалось определить локальный порт для входа в Google.");
  // The port is whatever the OS gave the listener, so this exact redirect_uri must be sent again
  // in the token exchange below, or Google rejects the code.
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(*port) + "/callback";

  Result<std::string> state = random_url_token();
  if (!state) return state.failure();
  Result<std::string> verifier = random_url_token();
  if (!verifier) return verifier.failure();
  Result<std::string> challenge = code_challenge(*verifier);
  if (!challenge) return challenge.failure();

  auto net = current_network();
  std::optional<Url> auth = parse_url("https://" + net->hosts.authorization + "/o/oauth2/v2/auth");
  // A base address that already carries a query is refused, because the assignment below would
  // overwrite it.
  if (!auth || auth->query) return fail("Некорректный адрес входа в Google.");
  auth->query = encode_form_body({{"client_id", client.client_id},
                                  {"redirect_uri", redirect_uri},
                                  {"response_type", "code"},
                                  {"scope", scope_text(net->hosts.data_host())},
                                  {"state", *state},
                                  {"code_challenge", *challenge},
                                  {"code_challenge_method", "S256"},
                                  {"access_type", "offline"},
                                  {"prompt", "consent"}});
  // access_type=offline together with prompt=consent asks Google for a refresh token; without one
  // the sign-in fails at the refresh_token check below.
  sink(event::OpenBrowser{auth->serialize()});

  Result<std::string> code = wait_for_oauth_callback(*listener, *port, *state, cancel);
  // Closes the loopback port as soon as the callback has arrived, before the network exchange
  // starts.
  listener.reset();
  if (!code) return code.failure();
  if (cancel.load(std::memory_order_relaxed)) return fail("Вход в Google отменён.");

  std::string form = append_client_secret(encode_form_body({{"grant_type", "authorization_code"},
                                                            {"code", *code},
                                                            {"client_id", client.client_id},
                                                            {"redirect_uri", redirect_uri},
                                                            {"code_verifier", *verifier}}),
                                          client);
  Result<TokenResponse> tokens = exchange_authorization_code(form);
  // A failed exchange after a stop is reported as a cancellation rather than as the network error.
  if (!tokens) return cancel.load(std::memory_order_relaxed) ? fail("Вход в Google отменён.") : tokens.failure();
  if (!tokens->refresh_token) return fail("Google не выдал токен обновления. Подключите канал заново.");
  // A stop during the exchange must not leave a sign-in behind that the next
  // start would use silently; nor may one that comes while the token is written.
  if (cancel.load(std::memory_order_relaxed)) return fail("Вход в Google отменён.");
  const std::string target = credential_target(client);
  Status stored = store_refresh_token(target, *tokens->refresh_token);
  if (!stored) return stored.failure();
  // A stop during the write removes the token that was just stored. A failed delete is ignored,
  // and cancellation is still reported.
  if (cancel.load(std::memory_order_relaxed)) {
    (void)delete_refresh_token(target);
    return fail("Вход в Google отменён.");
  }
  return std::move(tokens->access_token);
}

// Any status outside 200-299 maps to one generic rejection; the body is parsed only on success.
Result<TokenResponse> exchange_authorization_code(std::string_view form_body) {
  auto net = current_network();
  Result<HttpResponse> r = send_google_request("POST", token_url(net->hosts), form_headers(), as_bytes(form_body));
  if (!r) return r.failure();
  if (r->status < 200 || r->status > 299) return fail("Google отклонил запрос на вход.");
  return parse_token_response(r->body);
}

// A non-empty trimmed access_token is required. When a non-blank scope is present, both the upload
// and the readonly scope under the current data host must appear as whole words; an absent or
// blank scope is accepted. The refresh_token is optional.
Result<TokenResponse> parse_token_response(std::string_view body) {
  std::optional<json::Document> parsed = json::parse_strict(body);
  if (!parsed) return fail("Google вернул некорректный ответ при входе.");
  const json::Value& v = parsed->root();
  const char* no_token = "Google не вернул токен доступа.";
  const json::Value* access_token = v.find("access_token");
  if (!access_token || !access_token->is_string()) return fail(no_token);
  TokenResponse t;
  t.access_token = trimmed(access_token->text());
  if (t.access_token.empty()) return fail(no_token);
  if (const json::Value* s = v.find("scope"); s && s->is_string()) {
    std::string scope(s->text());
    if (!text::trim(scope).empty()) {
      auto words = text::split_white_space(scope);
      auto net = current_network();
      std::string base = "https://" + net->hosts.data_host();
      for (const std::string& need : {base + "/auth/youtube.upload", base + "/auth/youtube.readonly"}) {
        bool found = false;
        for (auto w : words) found = found || w == need;
        if (!found) return fail("Разрешите загрузку и чтение данных канала при входе в Google.");
      }
    }
  }
  if (const json::Value* r = v.find("refresh_token"); r && r->is_string()) {
    std::string rt = trimmed(r->text());
    if (!rt.empty()) t.refresh_token = rt;
  }
  return t;
}

// True only for a JSON body whose string "error", once trimmed, equals code; an unparseable body
// gives false.
bool oauth_error_is(std::string_view body, std::string_view code) {
  std::optional<json::Document> parsed = json::parse_strict(body);
  const json::Value* e = parsed ? parsed->root().find("error") : nullptr;
  return e && e->is_string() && text::trim(e->text()) == code;
}

// Without a secret the form is returned unchanged; with secret s, "a=1" becomes
// "a=1&client_secret=s" (form-encoded).
std::string append_client_secret(std::string form, const GoogleClient& client) {
  if (client.client_secret) form += "&" + encode_form_body({{"client_secret", *client.client_secret}});
  return form;
}

// Three outcomes: a failure; an empty optional meaning not connected (no stored token, or Google
// answered invalid_grant and the token was deleted); or a fresh access token. A rotated refresh
// token in the reply replaces the stored one.
Result<std::optional<std::string>> refresh_access_token(const GoogleClient& client) {
  std::string target = credential_target(client);
  Result<std::optional<std::string>> stored = read_refresh_token(target);
  if (!stored) return stored.failure();
  if (!*stored) return std::optional<std::string>();
  std::string form = append_client_secret(
      encode_form_body({{"grant_type", "refresh_token"}, {"refresh_token", **stored}, {"client_id", client.client_id}}),
      client);
  auto net = current_network();
  Result<HttpResponse> r = send_google_request("POST", token_url(net->hosts), form_headers(), as_bytes(form));
  if (!r) return r.failure();
  if (r->status < 200 || r->status > 299) {
    if (oauth_error_is(r->body, "invalid_grant")) {
      Status d = delete_refresh_token(target);
      if (!d) return d.failure();
      return std::optional<std::string>();
    }
    return fail("Google отклонил обновление доступа.");
  }
  Result<TokenResponse> t = parse_token_response(r->body);
  if (!t) return t.failure();
  if (t->refresh_token) {
    Status s = store_refresh_token(target, *t->refresh_token);
    if (!s) return s.failure();
  }
  return std::optional<std::string>(std::move(t->access_token));
}

// With no stored token this only runs the delete, which treats not-found as success. A 400 with
// invalid_token counts as already revoked. Any other status keeps the stored token, so the
// disconnect can be retried.
Status revoke_google_access(const GoogleClient& client) {
  std::string target = credential_target(client);
  Result<std::optional<std::string>> stored = read_refresh_token(target);
  if (!stored) return stored.failure();
  if (!*stored) return delete_refresh_token(target);
  std::string form = encode_form_body({{"token", **stored}});
  auto net = current_network();
  Result<HttpResponse> r = send_google_request("POST", revoke_url(net->hosts), form_headers(), as_bytes(form));
  if (!r) return r.failure();
  if ((r->status >= 200 && r->status <= 299) || (r->status == 400 && oauth_error_is(r->body, "invalid_token")))
    return delete_refresh_token(target);
  return fail("Google не отозвал доступ (HTTP " + std::to_string(r->status) + "). Повторите отключение.");
}

// NotFound maps to an empty optional. An empty or non-UTF-8 blob is reported as a broken token
// instead of being sent to Google.
Result<std::optional<std::string>> read_refresh_token(std::string_view target) {
  platform::CredentialRead c = platform::read_credential(target);
  if (c.kind == platform::CredentialRead::NotFound) return std::optional<std::string>();
  if (c.kind == platform::CredentialRead::Error) return fail("Не удалось прочитать токен обновления из Windows.");
  if (c.blob.empty() || !text::is_valid_utf8(c.blob)) return fail(std::string(kStoredTokenBroken));
  return std::optional<std::string>(std::move(c.blob));
}

Status store_refresh_token(std::string_view target, std::string_view token) {
  if (token.empty() || token.size() > kMaxRefreshTokenBytes) return fail("Некорректный размер токена обновления Google.");
  if (platform::write_credential(target, token) != 0) return fail("Не удалось сохранить токен обновления в Windows.");
  return {};
}

// A not-found error counts as success, so deleting an absent token, or deleting twice, returns an
// empty Status.
Status delete_refresh_token(std::string_view target) {
  int e = platform::delete_credential(target);
  if (e != 0 && !platform::credential_not_found(e)) return fail("Не удалось удалить токен обновления из Windows.");
  return {};
}

}  // namespace velko::youtube
