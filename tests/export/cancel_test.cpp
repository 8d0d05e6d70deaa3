// Cancelling a running export stops the real ffmpeg at once and leaves no child behind.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "export/process.hpp"
#include "export/status.hpp"
#include "platform/os.hpp"
#include "support/support.hpp"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

using namespace velko;
using namespace velko::exporting;
using namespace std::chrono_literals;

namespace {

// How many ffmpeg processes this process has started and not yet lost.
int running_ffmpeg_children() {
#ifdef _WIN32
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (e.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(e.szExeFile, L"ffmpeg.exe") == 0) ++n;
  CloseHandle(snap);
  return n;
#else
  return 0;
#endif
}

}  // namespace

TEST(Integration, CancelStopsARunningFfmpeg) {
  VELKO_REQUIRE_FFMPEG();
  auto [cancel_tx, cancel_rx] = make_watch(CancelState::Active);
  auto [status_tx, status_rx] = make_watch(JobStatus{});
  StatusSink sink{status_tx, Repaint()};

  // Reading the source in real time keeps ffmpeg busy for a minute unless stopped.
  platform::Command cmd;
  cmd.program = test::ffmpeg_exe();
  for (const char* a : {"-hide_banner", "-nostdin", "-progress", "pipe:1", "-re", "-f", "lavfi", "-i",
                        "testsrc=s=160x120:r=25:d=60", "-f", "null", "-"})
    cmd.arg(a);

  std::optional<RunOutcome> outcome;
  std::thread runner([&] { outcome = run_ffmpeg(cmd, cancel_rx, sink, "нет кадров", 60000, ProgressMapping::direct()); });
  // Wait until ffmpeg reports progress, so that it is really running.
  for (int i = 0; i < 300 && !std::holds_alternative<JobStatus::Running>(status_rx.borrow().value); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::holds_alternative<JobStatus::Running>(status_rx.borrow().value));
#ifdef _WIN32
  EXPECT_EQ(running_ffmpeg_children(), 1);
#endif
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(request_cancel(cancel_tx, CancelState::CancelRequested));
  runner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, RunOutcome::cancelled());
  EXPECT_EQ(running_ffmpeg_children(), 0);
}
