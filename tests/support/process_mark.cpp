/*
 * Pairs a process id with its start time as the system records it, so that a reused id can be told
 * apart, and turns such a pair to and from the text "PID START". process_start asks Windows for
 * the creation time through a process handle, or reads field 22 of /proc/PID/stat on Linux.
 * own_process_mark applies it to the running process, and parse_process_mark reads back what
 * to_text writes.
 */
#include "process_mark.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <fstream>
#include <sstream>
#endif

namespace velko::test {

std::optional<std::uint64_t> process_start(std::uint64_t pid) {
#ifdef _WIN32
  // The current process gets its pseudo-handle instead of an opened one, which is why only other
  // handles are closed below.
  HANDLE h = pid == GetCurrentProcessId()
                 ? GetCurrentProcess()
                 : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return std::nullopt;
  FILETIME created, exited, kernel, user;
  const bool ok = GetProcessTimes(h, &created, &exited, &kernel, &user);
  if (h != GetCurrentProcess()) CloseHandle(h);
  if (!ok) return std::nullopt;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return std::nullopt;
  // The name in parentheses may hold any byte; the fields after it start with
  // the state (field 3), and the start time is field 22.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Twenty reads, fields 3 through 22, so `field` ends holding the start time.
  for (int n = 3; n <= 22; ++n)
    if (!(fields >> field)) return std::nullopt;
  return std::strtoull(field.c_str(), nullptr, 10);
#endif
}

ProcessMark own_process_mark() {
#ifdef _WIN32
  const std::uint64_t pid = GetCurrentProcessId();
#else
  const std::uint64_t pid = static_cast<std::uint64_t>(getpid());
#endif
  // When the start cannot be read, 0 stands for "not known" and the mark falls back to the id
  // alone.
  return ProcessMark{pid, process_start(pid).value_or(0)};
}

std::string to_text(const ProcessMark& m) { return std::to_string(m.pid) + " " + std::to_string(m.start); }

ProcessMark parse_process_mark(std::string_view text) {
  const std::string s(text);
  char* end = nullptr;
  ProcessMark m;
  m.pid = std::strtoull(s.c_str(), &end, 10);
  // `end` points past the id, so the text "42" alone parses as pid 42 with start 0.
  m.start = std::strtoull(end, nullptr, 10);
  return m;
}

}  // namespace velko::test
