/*
 * Every Google request is checked and sent here: send_google_request tests the URL against the
 * current network's api hosts, send_request tests the header pairs and hands the request to the
 * network's Transport, and HttpsTransport builds the header block, calls platform::https_request
 * and turns its failures into messages. The current Network sits in a slot behind a mutex;
 * current_network hands out a shared copy, so a request in flight keeps its network while
 * ScopedNetwork swaps the slot. A thread-local flag set by StopRequestsOnThisThread carries
 * cancellation into each HTTPS call.
 */
#include "youtube/http.hpp"

#include <mutex>
#include <thread>

#include "platform/https.hpp"

namespace velko::youtube {

// Built on first use and never freed, for the same reason as the network slot; the lists fill api,
// avatar, authorization and watch in that order.
const ServiceHosts& google_hosts() {
  static const auto* hosts = new ServiceHosts{
      {"oauth2.googleapis.com", "www.googleapis.com", "youtube.googleapis.com"},
      {"yt3.ggpht.com", "yt3.googleusercontent.com", "lh3.googleusercontent.com"},
      "accounts.google.com",
      "www.youtube.com",
  };
  return *hosts;
}

std::string system_error_text(int code) { return platform::system_error_text(code); }

namespace {

// Folds ASCII letters only; other bytes must match exactly.
bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Trims spaces and tabs only.
std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The cancel flag of the current thread's task, read by each send on this thread; null means no
// flag.
thread_local const std::atomic<bool>* t_stop = nullptr;

class HttpsTransport final : public Transport {
 public:
  explicit HttpsTransport(std::string ca_file) { settings_.ca_file = std::move(ca_file); }
  Result<HttpResponse> send(std::string_view method, const Url& url, std::string_view host, const HeaderPairs& headers,
                            Bytes body) override {
    std::string block;
    // Each pair becomes "name: value\r\n"; send_request checks the pairs before this call.
    for (const auto& [name, value] : headers) block += name + ": " + value + "\r\n";
    // A copy per call, so this thread's flag is set without writing the shared member of a
    // transport other threads may use.
    platform::HttpsSettings settings = settings_;
    settings.cancel = t_stop;
    platform::HttpsOutcome o = platform::https_request(method, host, url.path_and_query(), block, body, settings);
    switch (o.failure) {
      case platform::HttpsFailure::Call:
        return fail(o.message);
      case platform::HttpsFailure::HeadersTooLarge:
        return fail("Слишком большие заголовки ответа YouTube API.");
      case platform::HttpsFailure::BodyTooLarge:
        return fail("Ответ YouTube API превышает " + std::to_string(kReplyBodyLimit) + " байт.");
      case platform::HttpsFailure::None:
        break;
    }
    return response_from_raw(o.reply.status, o.reply.raw_headers, std::move(o.reply.body));
  }

 private:
  platform::HttpsSettings settings_;
};

// The network's slot and its lock are never destroyed: a task's thread may
// still be between requests while the process runs its exit-time destructors.
std::mutex& network_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<const Network>& network_slot() {
  // The default network: Google's hosts, HTTPS with the system's CAs, and a real sleep.
  static auto* n = new std::shared_ptr<const Network>(std::make_shared<const Network>(
      Network{google_hosts(), make_https_transport(), [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }}));
  return *n;
}

}  // namespace

// The previous flag is kept, so nested guards restore in reverse order.
StopRequestsOnThisThread::StopRequestsOnThisThread(const std::atomic<bool>& stop) : previous_(t_stop) {
  t_stop = &stop;
}
StopRequestsOnThisThread::~StopRequestsOnThisThread() { t_stop = previous_; }

void abort_all_requests() { platform::abort_https_requests(); }

std::shared_ptr<Transport> make_https_transport(std::string ca_file) {
  return std::make_shared<HttpsTransport>(std::move(ca_file));
}

// The copy is taken under the lock; the caller then holds its own reference.
std::shared_ptr<const Network> current_network() {
  std::lock_guard lk(network_mutex());
  return network_slot();
}

// The old network is kept and put back by the destructor, so nested instances must end in reverse
// order.
ScopedNetwork::ScopedNetwork(Network n) {
  std::lock_guard lk(network_mutex());
  previous_ = network_slot();
  network_slot() = std::make_shared<const Network>(std::move(n));
}

ScopedNetwork::~ScopedNetwork() {
  std::lock_guard lk(network_mutex());
  network_slot() = previous_;
}

Result<Url> check_api_url(std::string_view text, const std::array<std::string, 3>& allowed_hosts) {
  std::optional<Url> u = parse_url(text);
  if (!u) return fail("Некорректный адрес YouTube API.");
  if (u->scheme != "https") return fail("YouTube API требует HTTPS.");
  if (!u->username.empty() || u->password) return fail("Адрес YouTube API содержит учётные данные.");
  if (u->fragment) return fail("Адрес YouTube API содержит фрагмент.");
  if (u->port && *u->port != 443) return fail("YouTube API требует стандартный HTTPS-порт.");
  if (!u->host || u->host->empty()) return fail("В адресе YouTube API нет имени сервера.");
  bool allowed = false;
  for (const auto& h : allowed_hosts) allowed = allowed || *u->host == h;
  if (!allowed) return fail("Недопустимый сервер YouTube API.");
  return std::move(*u);
}

// Keeps a name or value from ending its header line or starting a new one.
bool valid_header_pair(std::string_view name, std::string_view value) {
  for (char c : name)
    if (c == '\0' || c == '\n' || c == '\r' || c == ':') return false;
  for (char c : value)
    if (c == '\0' || c == '\n' || c == '\r') return false;
  return true;
}

std::optional<std::string> find_header(std::string_view raw, std::string_view name) {
  std::size_t pos = raw.find("\r\n");
  if (pos == std::string_view::npos) return std::nullopt;
  pos += 2;
  // pos may equal the size, so the final line is read even without a CRLF after it.
  while (pos <= raw.size()) {
    std::size_t end = raw.find("\r\n", pos);
    std::string_view line = raw.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && ascii_ieq(trim_ws(line.substr(0, colon)), name))
      return std::string(trim_ws(line.substr(colon + 1)));
    if (end == std::string_view::npos) break;
    pos = end + 2;
  }
  return std::nullopt;
}

HttpResponse response_from_raw(std::uint16_t status, std::string_view raw, std::string body) {
  HttpResponse r;
  r.status = status;
  r.location = find_header(raw, "location");
  r.range = find_header(raw, "range");
  r.retry_after = find_header(raw, "retry-after");
  r.body = std::move(body);
  return r;
}

Result<HttpResponse> send_request(std::string_view method, const Url& url, std::string_view host,
                                  const HeaderPairs& headers, Bytes body) {
  for (const auto& [name, value] : headers)
    if (!valid_header_pair(name, value)) return fail("Некорректный заголовок запроса YouTube API.");
  auto net = current_network();
  return net->transport->send(method, url, host, headers, body);
}

// The host comes from the checked URL, so the connection goes only to an allowed api host.
Result<HttpResponse> send_google_request(std::string_view method, std::string_view url, const HeaderPairs& headers,
                                         Bytes body) {
  auto net = current_network();
  Result<Url> u = check_api_url(url, net->hosts.api);
  if (!u) return u.failure();
  std::string host = *u->host;
  return send_request(method, *u, host, headers, body);
}

std::optional<std::string> fetch_channel_avatar(std::string_view url) {
  auto net = current_network();
  Result<Url> u = check_api_url(url, net->hosts.avatar);
  if (!u) return std::nullopt;
  std::string host = *u->host;
  // No Authorization here: image hosts never see the token.
  Result<HttpResponse> r = send_request("GET", *u, host, {{"Accept", "image/jpeg,image/png"}}, {});
  // A transport failure and any status but 200, a redirect included, give nothing.
  if (!r || r->status != 200) return std::nullopt;
  return std::move(r->body);
}

}  // namespace velko::youtube
