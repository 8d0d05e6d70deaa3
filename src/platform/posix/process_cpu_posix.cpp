// The processor time of a child and of what it started, from /proc.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace velko::platform {

namespace {

std::string read_small(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// utime + stime + cutime + cstime of /proc/<pid>/stat in clock ticks: what the
// process used, with all its threads, and what its reaped children used.
std::optional<std::uint64_t> stat_ticks(long pid) {
  const std::string stat = read_small("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold blanks and parentheses: count from the last one.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  std::uint64_t sum = 0;
  // After the name: the state is field 3, then utime 14, stime 15, cutime 16, cstime 17.
  for (int n = 3; n <= 17 && fields >> field; ++n) {
    if (n < 14) continue;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    if (ec != std::errc() || end != field.data() + field.size() || v < 0) return std::nullopt;
    sum += static_cast<std::uint64_t>(v);
    if (n == 17) return sum;
  }
  return std::nullopt;
}

// The live children that the threads of `pid` started.
std::vector<long> children_of(long pid) {
  std::vector<long> kids;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
    std::istringstream ids(read_small(it->path().string() + "/children"));
    for (long kid; ids >> kid;) kids.push_back(kid);
  }
  return kids;
}

}  // namespace

std::optional<std::chrono::nanoseconds> Child::cpu_time() const {
  if (!valid()) return std::nullopt;
  // Unreaped, the pid is still this child's.
  std::lock_guard lk(*reap_lock_);
  if (status_) return std::nullopt;
  const auto root = static_cast<long>(proc_);
  auto own = stat_ticks(root);
  if (!own) return std::nullopt;
  std::uint64_t ticks = *own;
  // What it started and still runs; a tree of ffmpeg is small, the bound only
  // keeps a runaway from costing much.
  std::vector<long> todo = children_of(root);
  for (std::size_t seen = 0; !todo.empty() && seen < 256; ++seen) {
    const long pid = todo.back();
    todo.pop_back();
    if (auto t = stat_ticks(pid)) ticks += *t;
    for (long kid : children_of(pid)) todo.push_back(kid);
  }
  const long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ticks * (1000000000ull / static_cast<std::uint64_t>(hz))));
}

}  // namespace velko::platform
