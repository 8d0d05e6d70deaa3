#include <windows.h>
#include <winhttp.h>

#include <string>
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

struct NetHandle {
  HINTERNET h = nullptr;
  ~NetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
};

HttpsOutcome call_failed(const char* fn) {
  int code = static_cast<int>(GetLastError());
  HttpsOutcome o;
  o.failure = HttpsFailure::Call;
  o.message = std::string(fn) + ". " + system_error_text(code);
  return o;
}

}  // namespace

HttpsOutcome https_request(std::string_view method, std::string_view host, std::string_view object,
                           std::string_view header_block, std::span<const std::uint8_t> body,
                           const HttpsSettings&) {
  std::wstring agent = L"velko";
  std::wstring whost = to_os(host);
  std::wstring wmethod = to_os(method);
  std::wstring wobject = to_os(object);
  std::wstring wheaders = to_os(header_block);

  // Declared in this order so that they close request first, session last.
  NetHandle session, connection, request;
  session.h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session.h) return call_failed("WinHttpOpen");
  if (!WinHttpSetTimeouts(session.h, 10000, 10000, 20000, 30000)) return call_failed("WinHttpSetTimeouts");
  connection.h = WinHttpConnect(session.h, whost.c_str(), 443, 0);
  if (!connection.h) return call_failed("WinHttpConnect");
  request.h = WinHttpOpenRequest(connection.h, wmethod.c_str(), wobject.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (!request.h) return call_failed("WinHttpOpenRequest");
  DWORD never = 0;  // WINHTTP_OPTION_REDIRECT_POLICY_NEVER
  if (!WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
    return call_failed("WinHttpSetOption");
  DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
  if (!WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies))
    return call_failed("WinHttpSetOption");
  DWORD body_len = static_cast<DWORD>(body.size());
  if (!WinHttpSendRequest(request.h, wheaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wheaders.c_str(),
                          static_cast<DWORD>(wheaders.size()),
                          body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<std::uint8_t*>(body.data()), body_len,
                          body_len, 0))
    return call_failed("WinHttpSendRequest");
  if (!WinHttpReceiveResponse(request.h, nullptr)) return call_failed("WinHttpReceiveResponse");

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

  for (;;) {
    DWORD avail = 0;
    if (!WinHttpQueryDataAvailable(request.h, &avail)) return call_failed("WinHttpQueryDataAvailable");
    if (avail == 0) break;
    if (out.reply.body.size() + avail > kHttpsBodyLimit) {
      out.failure = HttpsFailure::BodyTooLarge;
      out.reply.body.clear();
      return out;
    }
    std::string chunk(avail, '\0');
    DWORD got = 0;
    if (!WinHttpReadData(request.h, chunk.data(), avail, &got)) return call_failed("WinHttpReadData");
    if (got == 0) break;
    out.reply.body.append(chunk.data(), got);
  }
  return out;
}

}  // namespace velko::platform
