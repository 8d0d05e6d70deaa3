// A process named by its id and its start time. Windows (and Wine, once 256
// ids are free) hands an ended process's id to the next one, so an id alone
// can name a newer process; the start time tells them apart. The stand-in
// tools write their own mark; the tests compare it with what the system says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velko::test {

struct ProcessMark {
  std::uint64_t pid = 0;
  std::uint64_t start = 0;  // 0: not known; the id alone then
  bool operator==(const ProcessMark&) const = default;
};

// The start time of process `pid` as the system keeps it (Windows: its creation
// time; Linux: clock ticks after boot); empty when there is no such process.
std::optional<std::uint64_t> process_start(std::uint64_t pid);

ProcessMark own_process_mark();

// "PID START", as the stand-ins write it; a reader of the id alone reads "PID".
std::string to_text(const ProcessMark& m);
ProcessMark parse_process_mark(std::string_view text);

}  // namespace velko::test
