// The media tools (ffprobe of the import worker, the preview's ffmpeg) end when
// the program that started them dies without any clean-up of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os.hpp"
#include "platform/process.hpp"
#include "support/support.hpp"

namespace velko::media {
namespace {

namespace fs = std::filesystem;

// Ended: gone, or a zombie that nobody reaped yet.
bool tool_gone(std::uint64_t pid) {
#ifdef _WIN32
  return test::process_gone(pid);
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
#endif
}

template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!p()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ToolLifetime, MediaToolsEndWhenTheProgramThatStartedThemDies) {
  for (const char* what : {"import-and-wait", "preview-and-wait"}) {
    SCOPED_TRACE(what);
    test::TempDir dir;
    // The stand-in tool: the child program with a plan beside it that makes its
    // first run write its pid into "hanging" and sleep.
    const fs::path tool = dir.path() / test::child_exe().filename();
    std::error_code ec;
    fs::create_hard_link(test::child_exe(), tool, ec);
    if (ec) fs::copy_file(test::child_exe(), tool, fs::copy_options::overwrite_existing);
    test::write_file(dir / "fake-ffmpeg-plan.txt", "1 hang\n");
    const fs::path video = dir / "clip.mp4";
    test::write_file(video, "not really a video");

    platform::Command c;
    c.program = test::child_exe();
    c.cwd = dir.path();  // where the stand-in leaves its output
    c.arg(what).arg(platform::path_to_utf8(tool)).arg(platform::path_to_utf8(video));
    auto program = platform::Child::spawn(c);
    ASSERT_TRUE(program) << program.error();

    std::uint64_t pid = 0;
    ASSERT_TRUE(eventually(
        [&] {
          std::error_code e;
          if (!fs::exists(dir / "hanging", e)) return false;
          pid = std::strtoull(test::read_file(dir / "hanging").c_str(), nullptr, 10);
          return pid != 0;
        },
        std::chrono::milliseconds(30000)))
        << "the tool never started";
    EXPECT_FALSE(tool_gone(pid));
    program->kill();
    program->wait();
    EXPECT_TRUE(eventually([&] { return tool_gone(pid); }, std::chrono::milliseconds(20000)))
        << "the tool outlived the program that started it";
  }
}

}  // namespace
}  // namespace velko::media
