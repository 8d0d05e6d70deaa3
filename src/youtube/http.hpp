#pragma once
// Every request to Google goes through here: one HTTPS request at a time, to
// the hosts of a fixed list only, with no redirects followed.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "youtube/url.hpp"

namespace velko::youtube {

inline constexpr std::size_t kReplyBodyLimit = 1048576;
inline constexpr std::size_t kReplyHeaderLimit = 65536;

struct HttpResponse {
  std::uint16_t status = 0;
  std::optional<std::string> location;
  std::optional<std::string> range;
  std::optional<std::string> retry_after;
  std::string body;
};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;
using Bytes = std::span<const std::uint8_t>;

// The host names the program may reach.
struct ServiceHosts {
  // The OAuth token and revocation host, the Data API host, the upload host.
  std::array<std::string, 3> api;
  // The channel-image hosts.
  std::array<std::string, 3> avatar;
  // The host of the sign-in page the browser opens.
  std::string authorization;
  // The host of the watch page a finished upload links to.
  std::string watch;

  const std::string& token_host() const { return api[0]; }
  const std::string& data_host() const { return api[1]; }
  const std::string& upload_host() const { return api[2]; }
};

// Google's hosts: the ones the program reaches.
const ServiceHosts& google_hosts();

// Carries one checked request to the server and returns its reply. The real
// one speaks HTTPS to port 443; tests put in their own.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<HttpResponse> send(std::string_view method, const Url& url, std::string_view host,
                                    const HeaderPairs& headers, Bytes body) = 0;
};

// While one lives, the HTTPS requests this thread makes end within about a
// second once `stop` is set (a Call failure), instead of running on to their
// answer or time-outs. A task installs its cancel flag so for its life.
class StopRequestsOnThisThread {
 public:
  explicit StopRequestsOnThisThread(const std::atomic<bool>& stop);
  ~StopRequestsOnThisThread();
  StopRequestsOnThisThread(const StopRequestsOnThisThread&) = delete;
  StopRequestsOnThisThread& operator=(const StopRequestsOnThisThread&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// Ends every HTTPS request under way within about a second and fails every
// later one: for the program's last moments, once its tasks had their while.
void abort_all_requests();

// The HTTPS transport. `ca_file` is for tests on Linux: a CA bundle trusted
// in place of the system's (certificates are verified either way).
std::shared_ptr<Transport> make_https_transport(std::string ca_file = {});

// Where requests go and how the program waits between attempts.
struct Network {
  ServiceHosts hosts;
  std::shared_ptr<Transport> transport;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The network every request uses: Google over HTTPS, unless a test put in another.
std::shared_ptr<const Network> current_network();

// Puts in a network for the life of the object (tests only).
class ScopedNetwork {
 public:
  explicit ScopedNetwork(Network n);
  ~ScopedNetwork();
  ScopedNetwork(const ScopedNetwork&) = delete;
  ScopedNetwork& operator=(const ScopedNetwork&) = delete;

 private:
  std::shared_ptr<const Network> previous_;
};

// "description (os error N)" for an OS error code.
std::string system_error_text(int code);

// A parsed https URL of one of the allowed hosts on port 443, or the reason it is refused.
Result<Url> check_api_url(std::string_view url, const std::array<std::string, 3>& allowed_hosts);

// False when a name holds NUL, CR, LF or ":", or a value NUL, CR or LF.
bool valid_header_pair(std::string_view name, std::string_view value);
// The value of a header in raw header text (status line first, CRLF lines),
// the name compared ignoring ASCII case.
std::optional<std::string> find_header(std::string_view raw, std::string_view name);
// The kept headers and the body of a raw reply.
HttpResponse response_from_raw(std::uint16_t status, std::string_view raw_headers, std::string body);

Result<HttpResponse> send_request(std::string_view method, const Url& url, std::string_view host,
                                  const HeaderPairs& headers, Bytes body);
Result<HttpResponse> send_google_request(std::string_view method, std::string_view url, const HeaderPairs& headers,
                                         Bytes body);
std::optional<std::string> fetch_channel_avatar(std::string_view url);

inline Bytes as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

}  // namespace velko::youtube
