#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "platform/https.hpp"
#include "platform/os.hpp"

namespace velko::platform {

std::string system_error_text(int code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  if (n == 0 || !buf) {
    DWORD fe = GetLastError();
    // WinHTTP's own codes live in winhttp.dll's message table.
    HMODULE mod = GetModuleHandleW(L"winhttp.dll");
    if (mod)
      n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, mod,
                         static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    if (n == 0 || !buf) {
      if (buf) LocalFree(buf);
      return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " + std::to_string(fe) + ")";
    }
  }
  std::u16string msg(reinterpret_cast<const char16_t*>(buf), n);
  LocalFree(buf);
  while (!msg.empty() && (msg.back() == u'\r' || msg.back() == u'\n' || msg.back() == u' ')) msg.pop_back();
  return text::utf16_to_utf8(msg) + " (os error " + std::to_string(code) + ")";
}

namespace {

std::atomic<bool> g_abort{false};

// How often a wait looks at the stop flags, and how long a closed request may
// take to let go of its state. Windows lets go at once; Wine 8 only when the
// call under way ends by itself (its time-out), so the state is then left to
// the process rather than waited for.
constexpr DWORD kStopCheckMs = 100;
constexpr DWORD kClosingWaitMs = 500;

// One request in WinHTTP's asynchronous mode: each call returns at once and
// its completion arrives through the callback, so the waiting thread can look
// at the stop flags meanwhile and close the request (which ends the call under
// way; only an asynchronous request may be ended so).
struct Async {
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Written by the callback before it signals `done`, read after the wait.
  DWORD error = 0;
  DWORD_PTR failed_call = 0;
  DWORD bytes = 0;
  // What WinHTTP reads from or writes into while a call is under way: kept
  // here, so that they live exactly as long as WinHTTP may use them.
  std::vector<std::uint8_t> body;
  std::string chunk;
  ~Async() {
    if (done) CloseHandle(done);
    if (closed) CloseHandle(closed);
  }
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* a = reinterpret_cast<Async*>(context);
  if (!a) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      SetEvent(a->done);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      a->bytes = info ? *static_cast<DWORD*>(info) : 0;
      SetEvent(a->done);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      a->bytes = length;
      SetEvent(a->done);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      auto* r = static_cast<WINHTTP_ASYNC_RESULT*>(info);
      a->failed_call = r ? r->dwResult : 0;
      a->error = r ? r->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      SetEvent(a->done);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      SetEvent(a->closed);
      break;
    default:
      break;
  }
}

bool stopped(const std::atomic<bool>* cancel) {
  return g_abort.load() || (cancel && cancel->load(std::memory_order_relaxed));
}

struct NetHandle {
  HINTERNET h = nullptr;
  ~NetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
};

HttpsOutcome failed_with(const char* fn, DWORD code) {
  HttpsOutcome o;
  o.failure = HttpsFailure::Call;
  o.message = std::string(fn) + ". " + system_error_text(static_cast<int>(code));
  return o;
}

HttpsOutcome call_failed(const char* fn) { return failed_with(fn, GetLastError()); }

// The request handle with its callback state. Closing it ends a call under way;
// the state is kept until WinHTTP says it has let go of the handle, and is
// left to the process when that does not come in time (never freed under a
// callback that may still run).
class Request {
 public:
  explicit Request(const std::atomic<bool>* cancel) : cancel_(cancel), async_(new Async) {}
  ~Request() { close(); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  HINTERNET h = nullptr;
  Async& async() { return *async_; }
  DWORD_PTR context() { return reinterpret_cast<DWORD_PTR>(async_); }

  // Waits for the completion of the call just made. False when it failed or
  // was stopped; `fn` and `code` then say which and why.
  bool wait(const char*& fn, DWORD& code) {
    for (;;) {
      DWORD w = WaitForSingleObject(async_->done, kStopCheckMs);
      if (w == WAIT_OBJECT_0) break;
      if (w != WAIT_TIMEOUT) {
        code = GetLastError();
        fn = "WaitForSingleObject";
        close();
        return false;
      }
      if (stopped(cancel_)) {
        code = ERROR_WINHTTP_OPERATION_CANCELLED;
        close();
        return false;
      }
    }
    if (async_->error == 0) return true;
    code = async_->error;
    switch (async_->failed_call) {
      case API_RECEIVE_RESPONSE: fn = "WinHttpReceiveResponse"; break;
      case API_QUERY_DATA_AVAILABLE: fn = "WinHttpQueryDataAvailable"; break;
      case API_READ_DATA: fn = "WinHttpReadData"; break;
      case API_SEND_REQUEST: fn = "WinHttpSendRequest"; break;
      default: break;
    }
    return false;
  }

 private:
  void close() {
    if (!h) return;
    WinHttpCloseHandle(std::exchange(h, nullptr));
    if (WaitForSingleObject(async_->closed, kClosingWaitMs) == WAIT_OBJECT_0) delete async_;
    async_ = nullptr;
    // async_ is reset so a second close does nothing; see the class comment.
  }

  const std::atomic<bool>* cancel_;
  Async* async_;
};

}  // namespace

void abort_https_requests() { g_abort.store(true); }

HttpsOutcome https_request(std::string_view method, std::string_view host, std::string_view object,
                           std::string_view header_block, std::span<const std::uint8_t> body,
                           const HttpsSettings& settings) {
  if (stopped(settings.cancel)) return failed_with("WinHttpSendRequest", ERROR_WINHTTP_OPERATION_CANCELLED);
  std::wstring agent = L"velko";
  std::wstring whost = to_os(host);
  std::wstring wmethod = to_os(method);
  std::wstring wobject = to_os(object);
  std::wstring wheaders = to_os(header_block);

  // Declared in this order so that they close request first, session last.
  NetHandle session, connection;
  session.h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session.h) return call_failed("WinHttpOpen");
  if (!WinHttpSetTimeouts(session.h, 10000, 10000, 20000, 30000)) return call_failed("WinHttpSetTimeouts");
  connection.h = WinHttpConnect(session.h, whost.c_str(), 443, 0);
  if (!connection.h) return call_failed("WinHttpConnect");
  Request request(settings.cancel);
  request.h = WinHttpOpenRequest(connection.h, wmethod.c_str(), wobject.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (!request.h) return call_failed("WinHttpOpenRequest");
  if (WinHttpSetStatusCallback(request.h, on_status,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK)
    return call_failed("WinHttpSetStatusCallback");
  DWORD_PTR context = request.context();
  if (!WinHttpSetOption(request.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
    return call_failed("WinHttpSetOption");
  DWORD never = 0;  // WINHTTP_OPTION_REDIRECT_POLICY_NEVER
  if (!WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
    return call_failed("WinHttpSetOption");
  DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
  if (!WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies))
    return call_failed("WinHttpSetOption");

  const char* fn = "WinHttpSendRequest";
  DWORD code = 0;
  std::vector<std::uint8_t>& sent = request.async().body;
  sent.assign(body.begin(), body.end());
  DWORD body_len = static_cast<DWORD>(sent.size());
  if (!WinHttpSendRequest(request.h, wheaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wheaders.c_str(),
                          static_cast<DWORD>(wheaders.size()), sent.empty() ? WINHTTP_NO_REQUEST_DATA : sent.data(),
                          body_len, body_len, context))
    return call_failed("WinHttpSendRequest");
  if (!request.wait(fn, code)) return failed_with(fn, code);
  fn = "WinHttpReceiveResponse";
  if (!WinHttpReceiveResponse(request.h, nullptr)) return call_failed("WinHttpReceiveResponse");
  if (!request.wait(fn, code)) return failed_with(fn, code);

  HttpsOutcome out;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return call_failed("WinHttpQueryHeaders");
  out.reply.status = static_cast<std::uint16_t>(status & 0xFFFF);

  DWORD hsize = 0;
  WinHttpQueryHeaders(request.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &hsize, WINHTTP_NO_HEADER_INDEX);
  if (hsize > kHttpsHeaderLimit) {
    out.failure = HttpsFailure::HeadersTooLarge;
    return out;
  }
  if (hsize > 0) {
    std::vector<char16_t> buf(hsize / 2 + 1);
    DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(char16_t));
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
      return call_failed("WinHttpQueryHeaders");
    std::u16string_view units(buf.data(), std::min<std::size_t>(bytes / 2, buf.size()));
    out.reply.raw_headers = text::utf16_to_utf8(units);
    while (!out.reply.raw_headers.empty() && out.reply.raw_headers.back() == '\0') out.reply.raw_headers.pop_back();
  }

  std::string& chunk = request.async().chunk;
  for (;;) {
    fn = "WinHttpQueryDataAvailable";
    if (!WinHttpQueryDataAvailable(request.h, nullptr)) return call_failed("WinHttpQueryDataAvailable");
    if (!request.wait(fn, code)) return failed_with(fn, code);
    DWORD avail = request.async().bytes;
    if (avail == 0) break;
    if (out.reply.body.size() + avail > kHttpsBodyLimit) {
      out.failure = HttpsFailure::BodyTooLarge;
      out.reply.body.clear();
      return out;
    }
    chunk.assign(avail, '\0');
    fn = "WinHttpReadData";
    if (!WinHttpReadData(request.h, chunk.data(), avail, nullptr)) return call_failed("WinHttpReadData");
    if (!request.wait(fn, code)) return failed_with(fn, code);
    DWORD got = request.async().bytes;
    if (got == 0) break;
    out.reply.body.append(chunk.data(), got);
  }
  return out;
}

}  // namespace velko::platform
