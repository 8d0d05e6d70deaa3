/*
 * Routes the YouTube client's network calls to a test's handler for the length of one test.
 * FakeTransport turns each outgoing call into a Request, logs a copy under a mutex and returns
 * whatever the handler gives. FakeNet installs that transport together with fixed test host names
 * and a sleep function that only records each requested pause. The sleep function captures this,
 * so pauses land in the FakeNet that built it.
 */
#pragma once
// An in-process stand-in for Google: requests are recorded and answered by
// the test's handler, and pauses are counted instead of slept.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "youtube/http.hpp"

namespace velko::youtube::test {

struct Request {
  std::string method;
  std::string url;  // serialized
  std::string host;
  std::string path;
  std::string query;
  HeaderPairs headers;
  std::string body;

  // Matching is exact and case-sensitive, and the first match wins. A missing header and an empty
  // one both give "", so use has_header to tell them apart.
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
  bool has_header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return true;
    return false;
  }
};

using Handler = std::function<Result<HttpResponse>(const Request&)>;

// Only status and body are set; every other response field keeps its default.
inline HttpResponse reply(std::uint16_t status, std::string body = {}) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class FakeTransport final : public Transport {
 public:
  explicit FakeTransport(Handler h) : handler_(std::move(h)) {}
  Result<HttpResponse> send(std::string_view method, const Url& url, std::string_view host, const HeaderPairs& headers,
                            Bytes body) override {
    // A missing query becomes "", and the body bytes are copied as chars so tests can compare them
    // as text.
    Request r{std::string(method), url.serialize(), std::string(host), url.path, url.query.value_or(""),
              headers, std::string(reinterpret_cast<const char*>(body.data()), body.size())};
    {
      std::lock_guard lk(m_);
      // Chunk bodies are large; keep only their size.
      Request logged = r;
      // Only the logged copy is shortened, so a 10000-byte body is logged as "<10000 bytes>". The
      // handler still receives the full body in r.
      if (logged.body.size() > 4096) logged.body = "<" + std::to_string(r.body.size()) + " bytes>";
      log_.push_back(logged);
    }
    // The handler runs after the lock is released, so a handler may call log() without
    // deadlocking.
    return handler_(r);
  }
  // Returns a copy taken under the lock, so callers can inspect it while sends continue.
  std::vector<Request> log() const {
    std::lock_guard lk(m_);
    return log_;
  }
  void set_handler(Handler h) { handler_ = std::move(h); }

 private:
  mutable std::mutex m_;
  Handler handler_;
  std::vector<Request> log_;
};

// The tests rely on these groups: api.test and upload.test pass the API gate, and img1.test passes
// the avatar gate.
inline ServiceHosts test_hosts() {
  return ServiceHosts{{"oauth2.test", "api.test", "upload.test"}, {"img1.test", "img2.test", "img3.test"},
                      "accounts.test", "watch.test"};
}

// Puts a fake network in place for one test.
struct FakeNet {
  std::shared_ptr<FakeTransport> transport;
  std::vector<std::uint64_t> sleeps;  // each slice in ms
  std::function<void()> on_sleep;     // runs after each slice
  std::unique_ptr<ScopedNetwork> scope;

  explicit FakeNet(Handler h) : transport(std::make_shared<FakeTransport>(std::move(h))) {
    // Each pause is recorded in milliseconds rather than waited, and then on_sleep runs, so a test
    // can act between pauses.
    scope = std::make_unique<ScopedNetwork>(Network{test_hosts(), transport, [this](std::chrono::milliseconds d) {
                                                      sleeps.push_back(static_cast<std::uint64_t>(d.count()));
                                                      if (on_sleep) on_sleep();
                                                    }});
  }
  // Sums every recorded pause; pauses of 1000 and 2000 give 3000.
  std::uint64_t slept() const {
    std::uint64_t t = 0;
    for (auto s : sleeps) t += s;
    return t;
  }
};

}  // namespace velko::youtube::test
