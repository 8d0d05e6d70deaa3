#pragma once
// The start-up code's stand-in program (launch_child.cpp) run as a first
// instance or as a second start, for the tests of real process hand-overs.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace velko::platform {
using Environment = std::vector<std::pair<std::string, std::string>>;
}

namespace velko::test {

std::filesystem::path launch_child_exe();

// A first instance with its own APPDATA, its output read line by line on a
// thread. A second start must wait for its "first " line: until then it has
// not taken the instance, and the second start would take it instead.
class FirstInstance {
 public:
  explicit FirstInstance(const std::filesystem::path& appdata, platform::Environment env = {});
  ~FirstInstance();
  FirstInstance(const FirstInstance&) = delete;
  FirstInstance& operator=(const FirstInstance&) = delete;

  // Waits (hang guard only) for a line that starts with the prefix.
  std::optional<std::string> wait_line(std::string_view prefix);
  std::vector<std::string> lines();
  // Waits (hang guard only) for the instance to end; past the guard it is
  // killed and nothing is returned.
  std::optional<platform::ExitStatus> wait_end();
  platform::Child& child() { return child_; }

 private:
  platform::Child child_;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

// A start of the stand-in with the same APPDATA, run to its end.
platform::Output run_start(const std::filesystem::path& appdata, std::vector<platform::OsString> args,
                           const std::filesystem::path& cwd = {}, platform::Environment env = {});

}  // namespace velko::test
