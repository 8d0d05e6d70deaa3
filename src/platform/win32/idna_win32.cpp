/*
 * Converts a UTF-8 domain name to its ASCII form with IdnToAscii. It returns nullopt for empty
 * input, an embedded NUL, invalid UTF-8, a failed conversion, or any non-ASCII unit in the result.
 */
#include <windows.h>

#include "common/text.hpp"
#include "platform/idna.hpp"

namespace velko::platform {

std::optional<std::string> domain_to_ascii(std::string_view utf8) {
  if (utf8.empty() || utf8.find('\0') != std::string_view::npos || !text::is_valid_utf8(utf8)) return std::nullopt;
  const std::u16string in = text::utf8_to_utf16(utf8);
  const auto* src = reinterpret_cast<const wchar_t*>(in.data());
  const int len = static_cast<int>(in.size());
  // The first call only measures the output; the second fills a buffer of exactly that size.
  const int need = IdnToAscii(0, src, len, nullptr, 0);
  if (need <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(need), L'\0');
  const int got = IdnToAscii(0, src, len, out.data(), need);
  if (got <= 0) return std::nullopt;
  std::string ascii;
  for (int i = 0; i < got; ++i) {
    const wchar_t c = out[static_cast<std::size_t>(i)];
    // Treats a NUL or any unit above 0x7F as failure rather than truncating the name.
    if (c == 0 || c > 0x7F) return std::nullopt;
    ascii += static_cast<char>(c);
  }
  return ascii;
}

}  // namespace velko::platform
