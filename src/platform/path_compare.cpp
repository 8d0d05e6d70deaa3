#include "platform/path_compare.hpp"

#include <string_view>

#ifdef _WIN32
#include "platform/windows_path.hpp"
#endif

namespace velko::platform {

namespace {

thread_local std::uint64_t t_operations = 0;

}  // namespace

std::uint64_t path_operations_on_this_thread() { return t_operations; }

void count_path_operation() { ++t_operations; }

#ifdef _WIN32

namespace {

// The system's wide characters are the UTF-16 units the Windows rules read.
std::u16string_view units(const std::filesystem::path& p) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return {reinterpret_cast<const char16_t*>(p.native().data()), p.native().size()};
}

}  // namespace

OsString path_key(const std::filesystem::path& p) {
  ++t_operations;
  const std::u16string key = windows_path_key(units(p));
  return OsString(key.begin(), key.end());
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  ++t_operations;
  return same_windows_path(units(a), units(b));
}

#else

namespace {

using Char = OsString::value_type;

// Cannot occur inside a component.
constexpr Char kSeparator = '/';

}  // namespace

// Here only the slash separates: a backslash or a colon is part of a name. The
// text is read in place: the window thread keys every imported file several times.
OsString path_key(const std::filesystem::path& p) {
  ++t_operations;
  const OsString& s = p.native();
  OsString key;
  key.reserve(s.size() + 1);
  // A marker that cannot start a component tells a rooted path from a relative one.
  key.push_back(!s.empty() && s.front() == kSeparator ? static_cast<Char>(1) : static_cast<Char>(2));
  bool first = true;
  for (std::size_t at = 0; at < s.size();) {
    std::size_t end = s.find(kSeparator, at);
    if (end == OsString::npos) end = s.size();
    const std::basic_string_view<Char> part(s.data() + at, end - at);
    if (!part.empty() && part != ".") {
      if (!first) key.push_back(kSeparator);
      key += part;
      first = false;
    }
    at = end + 1;
  }
  return key;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  ++t_operations;
  return path_key(a) == path_key(b);
}

#endif

}  // namespace velko::platform
