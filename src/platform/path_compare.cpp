#include "platform/path_compare.hpp"

namespace velko::platform {

namespace {

using Char = OsString::value_type;

// Cannot occur inside a component on either system.
constexpr Char kSeparator = static_cast<Char>('/');

bool is_separator(Char c) {
#ifdef _WIN32
  return c == static_cast<Char>('/') || c == static_cast<Char>('\\');
#else
  return c == static_cast<Char>('/');
#endif
}

}  // namespace

OsString path_key(const std::filesystem::path& p) {
  OsString key;
  // The prefix (a drive, \\?\, a server): its separators in one spelling.
  const std::filesystem::path root = p.root_name();
  for (Char c : root.native()) key.push_back(is_separator(c) ? kSeparator : c);
  // A marker that cannot start a component tells a rooted path from a relative one.
  key.push_back(p.has_root_directory() ? static_cast<Char>(1) : static_cast<Char>(2));
  bool first = true;
  const std::filesystem::path rest = p.relative_path();
  for (const auto& part : rest) {
    const OsString& s = part.native();
    if (s.empty() || s == OsString(1, static_cast<Char>('.'))) continue;
    if (!first) key.push_back(kSeparator);
    key += s;
    first = false;
  }
  return key;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) { return path_key(a) == path_key(b); }

}  // namespace velko::platform
