#pragma once
// One HTTPS request to port 443 of a host: no redirects followed, no cookies,
// the certificate always verified, bounded header text and body.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velko::platform {

inline constexpr std::size_t kHttpsBodyLimit = 1048576;
inline constexpr std::size_t kHttpsHeaderLimit = 65536;

struct HttpsReply {
  std::uint16_t status = 0;
  std::string raw_headers;  // the status line and header lines, CRLF-separated
  std::string body;
};

enum class HttpsFailure { None, Call, HeadersTooLarge, BodyTooLarge };

struct HttpsOutcome {
  HttpsFailure failure = HttpsFailure::None;
  // For Call: "{function}. {system text}".
  std::string message;
  HttpsReply reply;
};

struct HttpsSettings {
  // Linux only: a CA bundle trusted instead of the system's (tests); empty = the system's.
  std::string ca_file;
  // When set (from any thread), the request ends within about a second with a
  // Call failure; null: it runs to its end or its time-outs.
  const std::atomic<bool>* cancel = nullptr;
};

// Ends every request under way within about a second, and fails every later
// one at once: for the program's last moments, so that no thread is inside
// the HTTPS library while the process takes it down.
void abort_https_requests();

// `object` is the path with its query, already in URL form; `header_block` is
// the lines "Name: value\r\n", already checked.
HttpsOutcome https_request(std::string_view method, std::string_view host, std::string_view object,
                           std::string_view header_block, std::span<const std::uint8_t> body,
                           const HttpsSettings& settings);

// The system's text for an error code, then " (os error N)"; when the system
// has none: "OS Error N (FormatMessageW() returned error M)".
std::string system_error_text(int code);

}  // namespace velko::platform
