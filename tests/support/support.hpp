#pragma once
// Shared helpers of the test programs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/process.hpp"
#include "process_mark.hpp"

namespace velko::test {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view utf8_name) const;

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, std::string_view bytes);
std::string read_file(const std::filesystem::path& p);

// The folder of the running test program.
std::filesystem::path test_bin_dir();
// The stand-in child program beside the tests.
std::filesystem::path child_exe();
// The stand-in child program copied (or linked) into `dir`, with the marker file
// `marker` holding `contents` beside it: the marker decides what the copy stands
// in for (see child.cpp). Returns the copy's path.
std::filesystem::path stand_in_tool(const std::filesystem::path& dir, std::string_view marker,
                                    std::string_view contents = {});
// A command that starts the stand-in child program with these arguments.
platform::Command child_command(std::initializer_list<std::string_view> args);

// The folder of the ffmpeg and ffprobe the tests run, or empty when not set.
std::optional<std::filesystem::path> ffmpeg_dir();
std::filesystem::path ffmpeg_exe();
std::filesystem::path ffprobe_exe();

// True when the process no longer exists: ended and reaped (a zombie still counts as there).
bool process_gone(std::uint64_t pid);
// The same for the process a mark names: also true when its id now names a
// process started later.
bool process_gone(const ProcessMark& m);
// True when the process has ended: gone, or a zombie that nobody reaped yet
// (a tool orphaned by a dead parent, which the test cannot reap).
bool process_ended(std::uint64_t pid);
bool process_ended(const ProcessMark& m);

// Runs a tool to its end or the limit. Under load Wine now and then fails to
// start a program: it ends at once, non-zero, having printed nothing. Such a
// run is tried again, as scripts/wine-run.sh does for the test programs; so,
// once, is a run killed at the limit.
std::variant<platform::Output, platform::RunFailure> run_tool(const platform::Command& cmd,
                                                              std::chrono::seconds limit);

// Runs the test ffmpeg with the given arguments (a fixture maker); true on exit code 0.
bool run_ffmpeg(const std::vector<std::string>& args, std::string* err = nullptr);

}  // namespace velko::test

// Skips the test when no ffmpeg is configured for the tests.
#define VELKO_REQUIRE_FFMPEG()                                              \
  do {                                                                      \
    if (!::velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";    \
  } while (0)
