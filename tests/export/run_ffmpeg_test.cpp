// One ffmpeg run against small stand-in tools: outcomes, error text, cancel, pipes.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "export/process.hpp"
#include "jobs_support.hpp"
#include "support/support.hpp"

namespace velko::exporting {
namespace {

using test::child_command;
using test::TempDir;
using namespace std::chrono_literals;

// Passed as the caller's no-frames text. A run that reports no frame ends failed with exactly this
// message, in place of ffmpeg's own error text.
constexpr std::string_view kNoFrames = "нет кадров";

[[maybe_unused]] platform::Command tool_command(const std::filesystem::path& tool) {
  platform::Command c;
  c.program = tool;
  return c;
}

// Runs the tool with no arguments against the cells' cancel receiver and status sink. Progress is
// output time over total: 1,000,000 us against the default 4000 ms gives 0.25.
[[maybe_unused]] RunOutcome run(test::Cells& c, const std::filesystem::path& tool, std::uint64_t total = 4000,
               ProgressMapping mapping = ProgressMapping::direct()) {
  return run_ffmpeg(tool_command(tool), c.cancel_rx, c.rec.sink, kNoFrames, total, mapping);
}

// With the stand-in child program, which runs on every platform.
TEST(RunFfmpegChild, Outcomes) {
  test::Cells c;
  EXPECT_EQ(run_ffmpeg(child_command({"exit", "3"}), c.cancel_rx, c.rec.sink, kNoFrames, 1000,
                       ProgressMapping::direct()),
            RunOutcome::failed("FFmpeg завершил экспорт с ошибкой. инструмент завершился с ошибкой"));
  // Megabytes of error output: drained beside the run, so no stall; no frame was reported.
  EXPECT_EQ(run_ffmpeg(child_command({"flood-stderr", "3000000"}), c.cancel_rx, c.rec.sink, kNoFrames, 1000,
                       ProgressMapping::direct()),
            RunOutcome::failed(std::string(kNoFrames)));
  // No progress line arrived, so nothing was published.
  EXPECT_TRUE(c.rec.log->all().empty());
}

// The child would sleep 30 s; a cancel must end the run within 5 s and report it as cancelled.
TEST(RunFfmpegChild, CancelStopsASleepingTool) {
  test::Cells c;
  std::optional<RunOutcome> result;
  std::thread runner([&] {
    result = run_ffmpeg(child_command({"progress-then-sleep", "30000"}), c.cancel_rx, c.rec.sink, kNoFrames, 1000,
                        ProgressMapping::direct());
  });
  // Cancel only once the tool is up and talking: Wine keeps the pipes of a
  // process killed during its start-up open.
  EXPECT_TRUE(test::eventually([&] { return !c.rec.log->all().empty(); }, 30000ms));
  auto t0 = std::chrono::steady_clock::now();
  request_cancel(c.cancel_tx, CancelState::CancelRequested);
  runner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(result, RunOutcome::cancelled());
}

// A split's working folder that cannot be entered must not leave ffmpeg running
// with "-y" in our own folder: the start fails.
TEST(RunFfmpegChild, WorkingFolderThatCannotBeEnteredFailsTheStart) {
  TempDir dir;
  test::Cells c;
  auto cmd = child_command({"exit", "0"});
  cmd.cwd = dir.path() / "missing";
  auto r = run_ffmpeg(cmd, c.cancel_rx, c.rec.sink, kNoFrames, 1000, ProgressMapping::direct());
  ASSERT_EQ(r.kind, RunOutcome::Kind::Failed);
  EXPECT_EQ(r.message.rfind("Не удалось запустить FFmpeg. ", 0), 0u) << r.message;
  EXPECT_NE(r.message.find("(os error "), std::string::npos) << r.message;
}

#ifndef _WIN32
// Children reaped behind our back (SIGCHLD ignored) end the run as a failure
// once the tool has ended, instead of a wait that never returns.
TEST(RunFfmpeg, ToolReapedElsewhereEndsTheRun) {
  struct IgnoreChildren {
    IgnoreChildren() { old = ::signal(SIGCHLD, SIG_IGN); }
    ~IgnoreChildren() { ::signal(SIGCHLD, old); }
    void (*old)(int);
  } ignore;
  test::Cells c;
  auto run = std::async(std::launch::async, [&] {
    return run_ffmpeg(child_command({"progress-then-sleep", "10"}), c.cancel_rx, c.rec.sink, kNoFrames, 1000,
                      ProgressMapping::direct());
  });
  if (run.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "run_ffmpeg still waits for a tool that ended a minute ago";
    std::fflush(nullptr);
    // _Exit skips the future's destructor, which would otherwise block on the hung run forever.
    std::_Exit(1);
  }
  auto r = run.get();
  ASSERT_EQ(r.kind, RunOutcome::Kind::Failed);
  EXPECT_EQ(r.message.rfind("Не удалось прочитать результат FFmpeg. ", 0), 0u) << r.message;
}

// Shell scripts standing in for ffmpeg.

TEST(RunFfmpeg, FinishesAndPublishesProgress) {
  TempDir dir;
  auto tool = test::write_tool(dir.path(), "ok.sh",
                               "printf 'frame=10\\nout_time_us=1000000\\nspeed=1x\\nprogress=continue\\n'\n"
                               "printf 'frame=20\\r\\nout_time_us=2000000\\r\\nspeed=1x\\r\\nprogress=end\\r\\n'\n");
  test::Cells c;
  EXPECT_EQ(run(c, tool), RunOutcome::finished());
  auto seen = c.rec.log->all();
  ASSERT_EQ(seen.size(), 2u);
  auto* a = seen[0].get<JobStatus::Running>();
  auto* b = seen[1].get<JobStatus::Running>();
  ASSERT_TRUE(a && b);
  EXPECT_FLOAT_EQ(a->progress, 0.25f);
  EXPECT_TRUE(a->remaining);
  EXPECT_FLOAT_EQ(b->progress, 0.5f);
}

// The failure message uses the last error line that is not blank. The spaces-only line after it is
// skipped, and the noise before it falls out of the kept tail.
TEST(RunFfmpeg, NonZeroExitEndsWithTheLastErrorLine) {
  TempDir dir;
  // Far more than the kept 8 KiB, then the line that matters and a blank line.
  auto tool = test::write_tool(dir.path(), "fail.sh",
                               "i=0; while [ $i -lt 400 ]; do echo \"noise line $i ............................\" >&2;"
                               " i=$((i+1)); done\n"
                               "echo 'frame=3'\n"
                               "echo 'Conversion failed: the real reason' >&2\necho '   ' >&2\nexit 3\n");
  test::Cells c;
  auto r = run(c, tool);
  EXPECT_EQ(r, RunOutcome::failed("FFmpeg завершил экспорт с ошибкой. Conversion failed: the real reason"));
}

TEST(RunFfmpeg, NonZeroExitWithoutErrorOutput) {
  TempDir dir;
  auto tool = test::write_tool(dir.path(), "fail.sh", "exit 1\n");
  test::Cells c;
  EXPECT_EQ(run(c, tool), RunOutcome::failed("FFmpeg завершил экспорт с ошибкой. инструмент завершился с ошибкой"));
}

// Exit 0 with frame=0 counts as no frames. The warning on standard error is not used.
TEST(RunFfmpeg, ExitZeroWithoutFramesGivesTheCallersMessage) {
  TempDir dir;
  auto tool = test::write_tool(dir.path(), "empty.sh",
                               "printf 'frame=0\\nout_time_us=0\\nprogress=end\\n'\necho 'warning' >&2\nexit 0\n");
  test::Cells c;
  EXPECT_EQ(run(c, tool), RunOutcome::failed(std::string(kNoFrames)));
}

// The leading newline ends the 4,000,000-byte line, so "last words" is the last line kept and
// becomes the reason.
TEST(RunFfmpeg, MegabytesOfErrorOutputDoNotStallTheRun) {
  TempDir dir;
  // About 4 MB on standard error while progress keeps coming on standard output.
  auto tool = test::write_tool(dir.path(), "loud.sh",
                               "head -c 4000000 /dev/zero | tr '\\0' 'e' >&2\n"
                               "printf 'frame=5\\nprogress=end\\n'\n"
                               "printf '\\nlast words\\n' >&2\nexit 2\n");
  test::Cells c;
  auto t0 = std::chrono::steady_clock::now();
  auto r = run(c, tool);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_EQ(r, RunOutcome::failed("FFmpeg завершил экспорт с ошибкой. last words"));
}

// 100,000 'a' bytes then TAIL is 100,004 bytes. collect_stderr keeps exactly the last kStderrKeep
// of them, so the first non-'a' byte sits 4 from the end.
TEST(CollectStderr, KeepsTheLast8192Bytes) {
  TempDir dir;
  auto tool = test::write_tool(dir.path(), "tail.sh",
                               "head -c 100000 /dev/zero | tr '\\0' 'a' >&2\nprintf 'TAIL' >&2\n");
  platform::Command c = tool_command(tool);
  c.err = platform::Stdio::Pipe;
  auto child = platform::Child::spawn(c);
  ASSERT_TRUE(child);
  auto kept = collect_stderr(child->err());
  child->wait();
  ASSERT_EQ(kept.size(), kStderrKeep);
  EXPECT_EQ(kept.substr(kept.size() - 4), "TAIL");
  EXPECT_EQ(kept.find_first_not_of('a'), kStderrKeep - 4);
}

// A cancel stored before the call ends it as cancelled without starting the tool. The 50 ms pause
// gives a wrongly started script time to create the marker.
TEST(RunFfmpeg, CancelBeforeTheStartRunsNothing) {
  TempDir dir;
  auto marker = dir / "started";
  auto tool = test::write_tool(dir.path(), "mark.sh", "touch '" + marker.string() + "'\n");
  test::Cells c;
  ASSERT_TRUE(request_cancel(c.cancel_tx, CancelState::CancelRequested));
  EXPECT_EQ(run(c, tool), RunOutcome::cancelled());
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Gone, or a zombie waiting for whoever inherited it.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  auto stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The tool reports its pid (and its sleeping child's) and then hangs.
struct HangCase {
  const char* what;
  const char* body;
};

// In each way of hanging, a cancel must end the run as cancelled within 5 s. The background sleep
// must also be gone within 3 s, which shows the tool's children are stopped too, not just the
// shell.
TEST(RunFfmpeg, CancelWhileRunningKillsTheToolAndItsChildren) {
  std::vector<HangCase> cases = {
      {"hangs with output open", "printf 'frame=1\\nprogress=continue\\n'\nsleep 30 &\necho $! > \"$PIDS\"\nwait\n"},
      // Standard output closed: the run is then waiting for the exit, which a cancel still interrupts.
      {"hangs after closing output", "exec 1>&-\nsleep 30 &\necho $! > \"$PIDS\"\nwait\n"},
      {"hangs writing errors", "sleep 30 &\necho $! > \"$PIDS\"\nwhile true; do echo err >&2; sleep 0.01; done\n"},
  };
  for (const auto& hc : cases) {
    TempDir dir;
    auto pids = dir / "pids";
    auto tool = test::write_tool(dir.path(), "hang.sh", std::string("PIDS='") + pids.string() + "'\n" + hc.body);
    test::Cells c;
    std::optional<RunOutcome> result;
    std::thread runner([&] { result = run(c, tool); });
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(pids) && !test::read_file(pids).empty(); }))
        << hc.what;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(request_cancel(c.cancel_tx, CancelState::CancelRequested));
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << hc.what;
    EXPECT_EQ(result, RunOutcome::cancelled()) << hc.what;
    pid_t sleeper = std::stoi(test::read_file(pids));
    EXPECT_TRUE(test::eventually([&] { return process_gone(sleeper); }, 3000ms)) << hc.what;
  }
}

// Dropping the test's sender closes the cancel cell, and the run treats that the same as a cancel
// request.
TEST(RunFfmpeg, CancelCellWithoutSendersCountsAsCancel) {
  TempDir dir;
  auto tool = test::write_tool(dir.path(), "hang.sh", "exec sleep 30\n");
  test::Cells c;
  std::optional<RunOutcome> result;
  std::thread runner([&] { result = run(c, tool); });
  std::this_thread::sleep_for(100ms);
  c.cancel_tx.reset();
  runner.join();
  EXPECT_EQ(result, RunOutcome::cancelled());
}

// A path with no program behind it fails at the start, and the message carries more than the
// prefix.
TEST(RunFfmpeg, ToolThatCannotStart) {
  TempDir dir;
  test::Cells c;
  auto r = run(c, dir / "no-such-ffmpeg");
  EXPECT_EQ(r.kind, RunOutcome::Kind::Failed);
  EXPECT_EQ(r.message.rfind("Не удалось запустить FFmpeg. ", 0), 0u) << r.message;
  EXPECT_GT(r.message.size(), std::string("Не удалось запустить FFmpeg. ").size());
}

// The bytes \377\376 cannot be read as text, so the run fails with the read prefix. The background
// sleep must then be gone as well.
TEST(RunFfmpeg, OutputThatIsNotTextFailsAndKillsTheTool) {
  TempDir dir;
  auto pids = dir / "pids";
  auto tool = test::write_tool(dir.path(), "bin.sh",
                               "sleep 30 &\necho $! > '" + pids.string() + "'\nprintf 'frame=1\\n\\377\\376\\n'\nwait\n");
  test::Cells c;
  auto r = run(c, tool);
  EXPECT_EQ(r.kind, RunOutcome::Kind::Failed);
  EXPECT_EQ(r.message.rfind("Не удалось прочитать результат FFmpeg. ", 0), 0u) << r.message;
  pid_t sleeper = std::stoi(test::read_file(pids));
  EXPECT_TRUE(test::eventually([&] { return process_gone(sleeper); }, 3000ms));
}

#endif  // _WIN32

}  // namespace
}  // namespace velko::exporting
