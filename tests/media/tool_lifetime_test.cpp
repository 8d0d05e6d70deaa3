// The media tools (ffprobe of the import worker, the preview's ffmpeg) end when
// the program that started them dies without any clean-up of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os.hpp"
#include "platform/process.hpp"
#include "support/gate.hpp"
#include "support/support.hpp"

namespace velko::media {
namespace {

namespace fs = std::filesystem;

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

    test::ProcessMark pid;
    ASSERT_TRUE(test::eventually(
        [&] {
          std::error_code e;
          if (!fs::exists(dir / "hanging", e)) return false;
          pid = test::parse_process_mark(test::read_file(dir / "hanging"));
          return pid.pid != 0;
        },
        std::chrono::milliseconds(30000)))
        << "the tool never started";
    EXPECT_FALSE(test::process_ended(pid));
    program->kill();
    program->wait();
    EXPECT_TRUE(test::eventually([&] { return test::process_ended(pid); }, std::chrono::milliseconds(20000)))
        << "the tool outlived the program that started it";
  }
}

}  // namespace
}  // namespace velko::media
