#pragma once
// Whether two paths name the same place, compared component by component: the
// prefix and root must match, and the components compare unit for unit (letter
// case matters). Repeated separators and "." components are ignored. On Windows
// these are the Windows path rules of windows_path.hpp (both separators, the
// drive letter's case does not matter).
#include <cstdint>
#include <filesystem>

#include "platform/os.hpp"

namespace velko::platform {

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// A text that is equal for two paths exactly when same_path holds, for hashing.
OsString path_key(const std::filesystem::path& p);

// How many comparisons and keys this thread has made: the window's thread
// must spend a bounded number per imported file, and tests count them.
std::uint64_t path_operations_on_this_thread();
// Counts one more, for the comparisons and keys made elsewhere.
void count_path_operation();

}  // namespace velko::platform
