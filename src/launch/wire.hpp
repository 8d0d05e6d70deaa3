#pragma once
// The launch request that the command line, the pipe and the application share.
#include <cstdint>
#include <vector>

#include "platform/os.hpp"

namespace velko::launch {

enum class LaunchKind : std::uint8_t { Open = 0, QuickTrim = 1, Join = 2 };

struct LaunchRequest {
  // Exactly as received: on Windows they may hold unpaired UTF-16 surrogates.
  std::vector<platform::OsString> paths;
  LaunchKind kind = LaunchKind::Open;
};

}  // namespace velko::launch
