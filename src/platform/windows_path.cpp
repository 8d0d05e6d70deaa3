/*
 * Reads Windows path text by Windows' rules without touching the disk, on every system.
 * validate_windows_path accepts a \\?\X: path only when it holds names a plain path could hold and
 * fits in 260 units; plain_windows_path and check_path_for_import drop the prefix only then. For
 * comparison, split_windows_path breaks a path into a prefix kind, a drive, server and share or a
 * device name, a root flag and its non-empty components. same_parts compares two splits field by
 * field, and key_of flattens one split into a string that two paths share exactly when the exact
 * comparison holds.
 */
#include "platform/windows_path.hpp"

#include <array>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "common/text.hpp"
#include "platform/os.hpp"
#include "platform/path_compare.hpp"
#include "platform/paths.hpp"

namespace velko::platform {

namespace {

constexpr std::size_t kPathLimit = 260;
constexpr std::size_t kNameLimit = 255;

// Matched against a name's stem after ASCII upper-casing, so "con" and "Com1" are caught too.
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

// Every high surrogate must be followed by a low one, and no low surrogate may stand alone; a lone
// 0xD800 at the end fails.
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
  // For "CON.txt" the last dot gives the stem "CON", a device name, so the name is refused. For
  // ".profile" the stem is the whole name. Trailing dots and spaces are then stripped from the
  // stem, so "nul .txt" is refused as well.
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
      // A separator with nothing after it is refused; this catches a path ending in two
      // backslashes, since only one was removed above.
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

namespace {

// A path split the way Windows reads it.
template <class C>
struct WindowsPathParts {
  enum class Prefix { None, Disk, Unc, DeviceNs, Verbatim, VerbatimDisk, VerbatimUnc };
  using View = std::basic_string_view<C>;
  Prefix prefix = Prefix::None;
  C drive = 0;        // upper case
  View first, second;  // server and share, or the device or verbatim name
  bool root = false;
  std::vector<View> parts;
};

template <class C>
bool any_separator(C c) {
  return c == C('\\') || c == C('/');
}

template <class C>
bool ascii_letter(C c) {
  return (c >= C('a') && c <= C('z')) || (c >= C('A') && c <= C('Z'));
}

// The text up to the next separator, and the rest after that separator.
template <class C>
std::basic_string_view<C> next_component(std::basic_string_view<C>& rest, bool verbatim) {
  // Stops at the first separator, which is only the backslash when verbatim. The separator is
  // consumed but not returned: "a\b" gives "a" and leaves "b", and a final "a" leaves nothing.
  std::size_t i = 0;
  while (i < rest.size() && !(verbatim ? rest[i] == C('\\') : any_separator(rest[i]))) ++i;
  const auto part = rest.substr(0, i);
  rest.remove_prefix(i < rest.size() ? i + 1 : i);
  return part;
}

template <class C>
bool starts_with_units(std::basic_string_view<C> s, std::string_view ascii) {
  if (s.size() < ascii.size()) return false;
  for (std::size_t i = 0; i < ascii.size(); ++i)
    if (s[i] != C(ascii[i])) return false;
  return true;
}

template <class C>
WindowsPathParts<C> split_windows_path(std::basic_string_view<C> s) {
  using P = WindowsPathParts<C>;
  using Prefix = typename P::Prefix;
  P out;
  std::basic_string_view<C> rest = s;
  bool verbatim = false;
  if (s.size() >= 2 && any_separator(s[0]) && any_separator(s[1])) {
    std::basic_string_view<C> tail = s.substr(2);
    // The verbatim form needs two real backslashes; //?/ is not verbatim and is handled by the
    // later branches.
    if (s[0] == C('\\') && s[1] == C('\\') && starts_with_units(tail, "?\\")) {
      // \\?\ turns off every normalisation: only the backslash separates.
      verbatim = true;
      tail.remove_prefix(2);
      if (starts_with_units(tail, "UNC\\")) {
        tail.remove_prefix(4);
        out.prefix = Prefix::VerbatimUnc;
        out.first = next_component(tail, true);
        out.second = next_component(tail, true);
        // Every prefix but a plain drive has its root implied.
        out.root = true;
      } else if (tail.size() >= 2 && ascii_letter(tail[0]) && tail[1] == C(':') &&
                 (tail.size() == 2 || tail[2] == C('\\'))) {
        // Reached only when the letter and colon end the text or are followed by a backslash;
        // \\?\C:x instead becomes a Verbatim prefix named "C:x".
        out.prefix = Prefix::VerbatimDisk;
        out.drive = (tail[0] >= C('a') && tail[0] <= C('z')) ? C(tail[0] - 32) : tail[0];
        tail.remove_prefix(2);
        out.root = true;
      } else {
        out.prefix = Prefix::Verbatim;
        out.first = next_component(tail, true);
        out.root = true;
      }
      rest = tail;
    } else if (tail.size() >= 2 && tail[0] == C('.') && any_separator(tail[1])) {
      tail.remove_prefix(2);
      out.prefix = Prefix::DeviceNs;
      out.first = next_component(tail, false);
      out.root = true;
      rest = tail;
    } else {
      std::basic_string_view<C> t = tail;
      const auto server = next_component(t, false);
      const auto share = next_component(t, false);
      // With an empty server or share, as in \\server or \\\a, no prefix is set and rest still
      // holds the whole text, so the leading separators only make the path rooted.
      if (!server.empty() && !share.empty()) {
        out.prefix = Prefix::Unc;
        out.first = server;
        out.second = share;
        out.root = true;
        rest = t;
      }
    }
  } else if (s.size() >= 2 && ascii_letter(s[0]) && s[1] == C(':')) {
    // The letter is stored upper case, so c: and C: compare equal; only a separator after the
    // colon makes the path rooted, via physical_root below.
    out.prefix = Prefix::Disk;
    out.drive = (s[0] >= C('a') && s[0] <= C('z')) ? C(s[0] - 32) : s[0];
    rest = s.substr(2);
  }

  auto is_sep = [&](C c) { return verbatim ? c == C('\\') : any_separator(c); };
  const bool physical_root = !rest.empty() && is_sep(rest[0]);
  out.root = out.root || physical_root;
  bool first_part = true;
  while (!rest.empty()) {
    const auto part = next_component(rest, verbatim);
    if (part.empty()) continue;
    // A leading "." of a relative path stays ("." and ".\\a" are not "a"); others go.
    const bool dot = part.size() == 1 && part[0] == C('.');
    if (dot && !verbatim && !(first_part && !physical_root)) continue;
    first_part = false;
    out.parts.push_back(part);
  }
  return out;
}

template <class C>
bool ascii_only(std::basic_string_view<C> s) {
  for (C c : s)
    if (static_cast<std::make_unsigned_t<C>>(c) >= 0x80) return false;
  return true;
}

template <class C>
C lower_ascii(C c) {
  return (c >= C('A') && c <= C('Z')) ? C(c + ('a' - 'A')) : c;
}

template <class C>
bool same_name(std::basic_string_view<C> a, std::basic_string_view<C> b, NameCase names) {
  // Case is folded only when both names are pure ASCII; a name holding any other character
  // compares unit for unit even under AsciiInsensitive.
  if (names == NameCase::Exact || !ascii_only(a) || !ascii_only(b)) return a == b;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

template <class C>
bool same_parts(std::basic_string_view<C> a, std::basic_string_view<C> b, NameCase names = NameCase::Exact) {
  const auto x = split_windows_path(a);
  const auto y = split_windows_path(b);
  // first and second are compared even for prefixes that set neither, since both are then empty.
  if (x.prefix != y.prefix || x.drive != y.drive || x.root != y.root || x.parts.size() != y.parts.size()) return false;
  if (!same_name(x.first, y.first, names) || !same_name(x.second, y.second, names)) return false;
  for (std::size_t i = 0; i < x.parts.size(); ++i)
    if (!same_name(x.parts[i], y.parts[i], names)) return false;
  return true;
}

template <class C>
std::basic_string<C> key_of(std::basic_string_view<C> path) {
  // key_of never folds case, so its key matches only the exact comparison, not
  // NameCase::AsciiInsensitive.
  const auto p = split_windows_path(path);
  // Fields apart by a unit that no name holds (a NUL); the form and the root
  // first, so that the key of one form can never be read as another's.
  std::basic_string<C> key;
  // The prefix index becomes a letter (Disk is "B"), then "/" for rooted or "." for not, then the
  // drive unit.
  key += static_cast<C>(C('A') + static_cast<int>(p.prefix));
  key += p.root ? C('/') : C('.');
  key += p.drive;
  for (auto part : {p.first, p.second}) {
    key += C('\0');
    key += part;
  }
  for (auto part : p.parts) {
    key += C('\0');
    key += part;
  }
  return key;
}

}  // namespace

// The UTF-8 form splits on bytes; this works because every separator and prefix character is
// ASCII, and names then compare byte for byte.
bool same_windows_path(std::string_view a, std::string_view b) { return same_parts(a, b); }

bool same_windows_path(std::u16string_view a, std::u16string_view b) { return same_parts(a, b); }

bool same_windows_path(std::u16string_view a, std::u16string_view b, NameCase names) {
  return same_parts(a, b, names);
}

std::u16string windows_path_key(std::u16string_view path) { return key_of(path); }

std::filesystem::path::string_type windows_path_key(const std::filesystem::path& path) {
  count_path_operation();
  using C = std::filesystem::path::value_type;
  return key_of(std::basic_string_view<C>(path.native()));
}

// C:a and \a are not absolute, the first lacking a root and the second a prefix; \\?\x and
// \\server\share are.
bool is_absolute_windows_path(std::u16string_view path) {
  const auto p = split_windows_path(path);
  using Prefix = decltype(p.prefix);
  // A drive is rooted only by the separator after it; every other form is.
  return p.prefix != Prefix::None && p.root;
}

bool same_windows_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  count_path_operation();
  using C = std::filesystem::path::value_type;
  return same_parts(std::basic_string_view<C>(a.native()), std::basic_string_view<C>(b.native()));
}

}  // namespace velko::platform
