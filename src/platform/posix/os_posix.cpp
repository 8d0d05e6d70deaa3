/*
 * Provides thin POSIX versions of the platform helpers. Text passes to the OS unchanged and is
 * made valid UTF-8 on the way back, and errors become text carrying their number. Paths,
 * environment, processor count and random bytes come from the standard library, /proc and
 * getrandom.
 */
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "common/text.hpp"
#include "platform/os.hpp"

namespace velko::platform {

OsString to_os(std::string_view utf8) { return OsString(utf8); }
std::string from_os(const OsString& s) { return text::utf8_lossy(s); }
std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }
std::string path_to_utf8(const std::filesystem::path& p) { return text::utf8_lossy(p.native()); }

std::string os_error_text(int code) {
  // Example: code 2 gives "No such file or directory (os error 2)".
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

int last_os_error() { return errno; }

std::optional<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<OsString> env_var(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return OsString(v);
}

bool is_regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

unsigned logical_processors() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; callers always get at least 1.
  return n ? n : 1;
}

bool fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may fill less than asked or be interrupted, so the loop continues until every byte
    // is set.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace velko::platform
