#include "platform/windows_path.hpp"

#include <array>
#include <cstddef>

#include "common/text.hpp"
#include "platform/os.hpp"
#include "platform/paths.hpp"

namespace velko::platform {

namespace {

constexpr std::size_t kPathLimit = 260;
constexpr std::size_t kNameLimit = 255;

constexpr std::array<std::u16string_view, 22> kDeviceNames = {
    u"CON",  u"PRN",  u"AUX",  u"NUL",  u"COM1", u"COM2", u"COM3", u"COM4", u"COM5", u"COM6", u"COM7",
    u"COM8", u"COM9", u"LPT1", u"LPT2", u"LPT3", u"LPT4", u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9"};

char16_t ascii_upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool is_device_name(std::u16string_view s) {
  for (auto d : kDeviceNames) {
    if (d.size() != s.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < s.size() && same; ++i) same = ascii_upper(s[i]) == d[i];
    if (same) return true;
  }
  return false;
}

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool valid_utf16(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_high(s[i])) {
      if (i + 1 >= s.size() || !is_low(s[i + 1])) return false;
      ++i;
    } else if (is_low(s[i])) {
      return false;
    }
  }
  return true;
}

bool is_reserved_char(char16_t c) {
  if (c < 0x20) return true;
  switch (c) {
    case u'<': case u'>': case u':': case u'"': case u'/': case u'\\': case u'|': case u'?': case u'*':
      return true;
    default:
      return false;
  }
}

bool valid_name(std::u16string_view name) {
  if (name.empty() || name.size() > kNameLimit || !valid_utf16(name)) return false;
  for (char16_t c : name)
    if (is_reserved_char(c)) return false;
  if (name.back() == u' ' || name.back() == u'.') return false;
  // The stem is the text before the last dot; a name whose only dot is its first character has none.
  std::u16string_view stem = name;
  const auto dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos && dot != 0) stem = name.substr(0, dot);
  while (!stem.empty() && (stem.back() == u'.' || stem.back() == u' ')) stem.remove_suffix(1);
  return !is_device_name(stem);
}

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

constexpr std::u16string_view kVerbatim = u"\\\\?\\";

#ifdef _WIN32
std::u16string_view native_utf16(const std::filesystem::path& p) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const auto& w = p.native();
  return {reinterpret_cast<const char16_t*>(w.data()), w.size()};
}
#endif

}  // namespace

bool validate_windows_path(std::u16string_view path) {
  // In a verbatim path only the backslash separates; the prefix must be exactly \\?\X:.
  if (!path.starts_with(kVerbatim)) return false;
  std::u16string_view rest = path.substr(kVerbatim.size());
  if (rest.size() < 2 || !is_ascii_letter(rest[0]) || rest[1] != u':') return false;
  rest.remove_prefix(2);
  if (!rest.empty()) {
    if (rest.front() != u'\\') return false;  // \\?\C:x names another kind of prefix
    rest.remove_prefix(1);
    // A single trailing separator ends the path; anything else between separators is a name.
    if (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
    while (!rest.empty()) {
      const auto sep = rest.find(u'\\');
      const std::u16string_view name = rest.substr(0, sep);
      if (name == u"." || name == u"..") return false;
      if (!valid_name(name)) return false;
      if (sep == std::u16string_view::npos) break;
      rest.remove_prefix(sep + 1);
      if (rest.empty()) return false;
    }
  }
  return path.size() <= kPathLimit;
}

bool validate_windows_path(const std::filesystem::path& path) {
#ifdef _WIN32
  return validate_windows_path(native_utf16(path));
#else
  const auto& bytes = path.native();
  if (!text::is_valid_utf8(bytes)) return false;
  return validate_windows_path(std::u16string_view(text::utf8_to_utf16(bytes)));
#endif
}

std::u16string plain_windows_path(std::u16string_view path) {
  if (validate_windows_path(path)) return std::u16string(path.substr(kVerbatim.size()));
  return std::u16string(path);
}

std::filesystem::path plain_windows_path(const std::filesystem::path& path) {
  if (!validate_windows_path(path)) return path;
  return std::filesystem::path(path.native().substr(kVerbatim.size()));
}

Result<std::filesystem::path> check_path_for_import(const std::filesystem::path& path) {
  auto canonical = platform::canonicalize(path);
  if (!canonical) return canonical.failure();
  return plain_windows_path(*canonical);
}

}  // namespace velko::platform
