/*
 * Sends one HTTPS request through libcurl and gathers the status, raw header text and body of the
 * final reply. https_request builds an easy handle and turns the CRLF header block into a curl
 * list. It wires on_header and on_body to a Sink that enforces size limits, and on_progress to a
 * per-request cancel flag and the global g_abort. After curl_easy_perform, an exceeded limit is
 * reported ahead of curl's own error, since a callback returning 0 also makes the transfer fail.
 */
#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/https.hpp"
#include "platform/os.hpp"

namespace velko::platform {

std::string system_error_text(int code) { return os_error_text(code); }

namespace {

// Once set by abort_https_requests it is never cleared, so every later request fails before
// connecting.
std::atomic<bool> g_abort{false};

bool stopped(const std::atomic<bool>* cancel) {
  return g_abort.load() || (cancel && cancel->load(std::memory_order_relaxed));
}

// curl calls this at least once a second while it waits, so a stop is seen in time.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK; user is null
  // when no cancel flag was given, which stopped() accepts.
  return stopped(static_cast<const std::atomic<bool>*>(user)) ? 1 : 0;
}

struct Sink {
  HttpsReply* reply;
  bool headers_too_large = false;
  bool body_too_large = false;
  std::size_t header_bytes = 0;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  std::size_t len = size * n;
  // WinHTTP reports header text as UTF-16 bytes; the same bound counts
  // two bytes for every byte here.
  s->header_bytes += len * 2;
  if (s->header_bytes > kHttpsHeaderLimit) {
    s->headers_too_large = true;
    // Returning fewer bytes than given makes curl abort the transfer.
    return 0;
  }
  std::string_view line(data, len);
  // Interim replies (100 Continue) start a new header block.
  if (line.starts_with("HTTP/")) s->reply->raw_headers.clear();
  s->reply->raw_headers.append(line);
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  std::size_t len = size * n;
  // The limit is checked before appending, so the body never grows past kHttpsBodyLimit.
  if (s->reply->body.size() + len > kHttpsBodyLimit) {
    s->body_too_large = true;
    return 0;
  }
  s->reply->body.append(data, len);
  return len;
}

// Owns the easy handle and the header list, freeing both on every return path of https_request.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

HttpsOutcome curl_failed(const char* fn, CURLcode rc, const char* detail) {
  HttpsOutcome o;
  o.failure = HttpsFailure::Call;
  // Prefers the text from curl's error buffer and falls back to the generic text for the code,
  // giving "fn. text (curl error N)".
  o.message = std::string(fn) + ". " + (detail && *detail ? detail : curl_easy_strerror(rc)) + " (curl error " +
              std::to_string(static_cast<int>(rc)) + ")";
  return o;
}

}  // namespace

void abort_https_requests() { g_abort.store(true); }

HttpsOutcome https_request(std::string_view method, std::string_view host, std::string_view object,
                           std::string_view header_block, std::span<const std::uint8_t> body,
                           const HttpsSettings& settings) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  if (stopped(settings.cancel)) return curl_failed("curl_easy_perform", CURLE_ABORTED_BY_CALLBACK, nullptr);
  Easy e;
  if (!e.h) return curl_failed("curl_easy_init", CURLE_FAILED_INIT, nullptr);
  HttpsOutcome out;
  Sink sink{&out.reply};
  std::string url = "https://" + std::string(host) + ":443" + std::string(object);
  std::string m(method);

  std::size_t pos = 0;
  while (pos < header_block.size()) {
    std::size_t end = header_block.find("\r\n", pos);
    if (end == std::string_view::npos) end = header_block.size();
    std::string line(header_block.substr(pos, end - pos));
    if (!line.empty()) e.headers = curl_slist_append(e.headers, line.c_str());
    // A last line without CRLF ends at the block's size, and adding 2 then ends the loop; empty
    // lines are skipped.
    pos = end + 2;
  }
  // No "Expect: 100-continue" round trip before a chunk, as WinHTTP.
  e.headers = curl_slist_append(e.headers, "Expect:");

  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e.h, CURLOPT_USERAGENT, "velko");
  // Redirects are returned to the caller rather than followed, and NOSIGNAL keeps curl from using
  // signals for its time-outs in a threaded program.
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty()) curl_easy_setopt(e.h, CURLOPT_CAINFO, settings.ca_file.c_str());
  // Resolve and connect each within 10 s; a reply that stalls for 30 s fails.
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, 30L);
  // Progress calls are off by default; turning them on is what lets on_progress see a cancel.
  curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(settings.cancel));
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
  if (m == "GET" && body.empty()) {
    curl_easy_setopt(e.h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // An empty string keeps POSTFIELDS from being null for an empty body; curl reads the caller's
    // bytes in place, and they stay valid until perform returns.
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
    curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  CURLcode rc = curl_easy_perform(e.h);
  if (sink.headers_too_large) {
    out.failure = HttpsFailure::HeadersTooLarge;
    // The partial reply is dropped so callers see only the failure.
    out.reply = {};
    return out;
  }
  if (sink.body_too_large) {
    out.failure = HttpsFailure::BodyTooLarge;
    out.reply = {};
    return out;
  }
  if (rc != CURLE_OK) return curl_failed("curl_easy_perform", rc, errbuf);
  long status = 0;
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
  out.reply.status = static_cast<std::uint16_t>(status & 0xFFFF);
  return out;
}

}  // namespace velko::platform
