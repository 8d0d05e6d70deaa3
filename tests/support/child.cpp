// A stand-in child program for the process tests.
//   child echo-args ARGS...    prints each argument as hex UTF-8, one per line
//   child sleep MS             sleeps
//   child mark                 prints its pid and start time (process_mark.hpp),
//                              then sleeps a minute
//   child exit CODE            exits with CODE
//   child hold-pipe MS [HOLD]  starts "child sleep HOLD" (default MS) with its own
//                              standard output, prints "held", then sleeps MS
//   child flood-stderr BYTES   writes BYTES to stderr, then "done" to stdout
//   child spin MS              keeps a processor busy for MS of processor time,
//                              prints "spun", then sleeps a minute
//   child spin-child MS        starts "child spin MS", then sleeps a minute
//   child progress-then-sleep MS, pcm BYTES CHUNK, pcm-then-sleep BYTES MS: see below
//   child pcm BYTES CHUNK      writes the little-endian floats 0, 1, 2 ... to stdout,
//                              cut to BYTES, in writes of CHUNK bytes
//   child export-trim FFMPEG OUTDIR
//                              runs a trim job into OUTDIR with FFMPEG as the tool
//   child stall-loop FFMPEG CLIP OUTDIR RUNS STALL_S
//                              runs RUNS seeking H.264 + AAC trim jobs (see below)
//   child import-and-wait FFPROBE FILE
//                              imports FILE with FFPROBE as the tool, then waits a minute
//   child preview-and-wait FFMPEG FILE
//                              starts a preview decoder of FILE with FFMPEG, then waits a minute
//   child race                 two threads write one number with nothing to
//                              order them (a probe for the thread sanitizer's run)
//   child detach-race          (Windows) collects "child exit 0" right after a thread
//                              was detached late (see detach_race); prints "collected"
//
// A copy of the program with a file "fake-ffmpeg-plan.txt" beside it stands in
// for ffmpeg instead (see fake_ffmpeg below); one with "fake-ffmpeg-gate" beside
// it is an ffmpeg whose work waits for the test (see gated_ffmpeg); one with
// "fake-ffmpeg-relay" beside it becomes the real ffmpeg named there, its output
// runs held while the test says so (see relay_ffmpeg).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text.hpp"
#include "export/job.hpp"
#include "export/process.hpp"
#include "export/scratch.hpp"
#include "media/decoder.hpp"
#include "media/import.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"
#include "process_mark.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <atomic>
#include <variant>

#include "platform/process.hpp"

#include "common/text.hpp"
#endif

namespace fs = std::filesystem;
using velko::platform::path_from_utf8;

static std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

static void write_text(const fs::path& p, const std::string& bytes) { velko::platform::write_whole_file(p, bytes); }

static unsigned long own_pid() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// The processor time this process has used, in ms.
static long long own_processor_ms() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& t) { return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return (ticks(kernel) + ticks(user)) / 10000;
#else
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#endif
}

// A stand-in ffmpeg for the export job tests. Its folder holds the plan "AT
// MODE [TIMES]": runs AT to AT + TIMES - 1 (counted in the file "count" there;
// TIMES is 1 when left out) misbehave as MODE, every other run writes a small
// output and reports a frame. Every run adds its mark (pid and start time, see
// process_mark.hpp) to the file "pids"; "its pid" below is that mark too. The
// output is the last argument; a split's pattern (part-%06d.mp4) gives two
// parts in the working folder.
//   fail      partial output, 20,000 bytes of error output, "the last line", exit 1
//   flood     partial output, 3 MB of error output, "the last line", exit 1
//   noframes  partial output, frame=0, exit 0
//   empty     an empty output, frame=1, exit 0
//   hang      partial output (a split: three parts) and a progress block, then
//             its pid in "hanging", then sleeps without a word until killed
//             (a stray copy: until its state folder is gone; after ten
//             minutes it gives up and writes its pid in "gave-up")
//   repeat    the same, but then prints that same block every 20 ms
//   steady    blocks with frame=K and out_time_us=K*100000 for K = 1, 2, 3, each
//             after the last once the file "go-<K-1>" exists; then a normal run
//   grow      one progress block, its pid in "hanging", then for K = 1, 2, 3 adds
//             to its output once "go-<K>" exists and says so in "grown-<K>";
//             then a normal run
//   spin      partial output and a progress block, its pid in "hanging", then
//             keeps a processor busy without a word, writing the processor time
//             it has used (ms) into "cpu" every 10 ms of it
//   hang-dir  hangs as "hang" after putting a folder with a file in it where its
//             output was, so that the output cannot be cleared
//   vanish    deletes its output, frame=1, exit 0
// Every run adds its arguments to the file "args", a line each, split by
// U+001F. With a file "fake-ffmpeg-relay" beside the plan, the runs that do
// not misbehave become the real ffmpeg named there (as relay_ffmpeg below).
static int relay_ffmpeg(const fs::path& state, const std::vector<std::string>& args);
static int fake_ffmpeg(const fs::path& state, const std::vector<std::string>& args) {
  std::istringstream plan(read_text(state / "fake-ffmpeg-plan.txt"));
  int at = 0, times = 1;
  std::string mode;
  plan >> at >> mode;
  if (!(plan >> times)) times = 1;
  int n = std::atoi(read_text(state / "count").c_str()) + 1;
  write_text(state / "count", std::to_string(n));
  write_text(state / "pids", read_text(state / "pids") + velko::test::to_text(velko::test::own_process_mark()) + "\n");
  std::string line;
  for (std::size_t i = 1; i < args.size(); ++i) line += (i > 1 ? "\x1f" : "") + args[i];
  write_text(state / "args", read_text(state / "args") + line + "\n");

  const std::string last = args.size() > 1 ? args.back() : std::string();
  fs::path out1 = path_from_utf8(last), out2;
  if (last.find("%06d") != std::string::npos) {
    out1 = "part-000001.mp4";
    out2 = "part-000002.mp4";
  }
  auto progress = [](const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
  };
  if (n >= at && n < at + times) {
    if (mode == "fail" || mode == "flood") {
      write_text(out1, "partial");
      std::string noise(mode == "fail" ? 20000 : 3000000, 'n');
      for (std::size_t i = 999; i < noise.size(); i += 1000) noise[i] = '\n';
      std::fwrite(noise.data(), 1, noise.size(), stderr);
      std::fputs("\n", stderr);
      progress("frame=2\n");
      std::fputs("the last line\n", stderr);
      std::fflush(stderr);
      return 1;
    }
    if (mode == "noframes") {
      write_text(out1, "partial");
      progress("frame=0\nprogress=end\n");
      return 0;
    }
    if (mode == "empty") {
      write_text(out1, "");
      progress("frame=1\nprogress=end\n");
      return 0;
    }
    if (mode == "vanish") {
      std::error_code ec;
      fs::remove(out1, ec);
      progress("frame=1\nprogress=end\n");
      return 0;
    }
    if (mode == "hang" || mode == "repeat") {
      write_text(out1, "partial");
      // A part that a run from the start would not make.
      if (!out2.empty()) {
        write_text(out2, "partial");
        write_text("part-000003.mp4", "partial");
      }
      const char* block = "frame=1\ntotal_size=100\nout_time_us=N/A\nout_time=N/A\nspeed=N/A\nprogress=continue\n";
      progress(block);
      write_text(state / "hanging", velko::test::to_text(velko::test::own_process_mark()));
      // Until killed: a stand-in that ended by itself would end its run
      // another way than the test's. A stray copy ends once its test's folder
      // is gone, or after ten minutes, and says so.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
      std::error_code ec;
      while (std::chrono::steady_clock::now() < give_up && fs::exists(state, ec)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (mode == "repeat") progress(block);
      }
      if (fs::exists(state, ec)) write_text(state / "gave-up", velko::test::to_text(velko::test::own_process_mark()));
      return 0;
    }
    if (mode == "spin") {
      write_text(out1, "partial");
      progress("frame=1\ntotal_size=100\nout_time_us=N/A\nprogress=continue\n");
      write_text(state / "hanging", velko::test::to_text(velko::test::own_process_mark()));
      // A stray copy ends by itself once its test is long gone.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
      long long reported = 0;
      volatile unsigned long long sink = 0;
      while (std::chrono::steady_clock::now() < give_up) {
        // Short rounds and a fine report: a test reads how far it got to
        // within little more than 10 ms.
        for (int i = 0; i < 100000; ++i) sink = sink + static_cast<unsigned long long>(i);
        const long long used = own_processor_ms();
        if (used >= reported + 10) {
          reported = used;
          write_text(state / "cpu", std::to_string(used));
        }
      }
      return 0;
    }
    if (mode == "hang-dir") {
      std::error_code ec;
      fs::remove(out1, ec);
      fs::create_directories(out1 / "inside", ec);
      write_text(out1 / "inside" / "partial", "partial");
      progress("frame=1\ntotal_size=100\nout_time_us=N/A\nprogress=continue\n");
      write_text(state / "hanging", velko::test::to_text(velko::test::own_process_mark()));
      std::this_thread::sleep_for(std::chrono::minutes(1));
      return 0;
    }
    if (mode == "grow") {
      write_text(out1, "partial");
      progress("frame=1\ntotal_size=100\nout_time_us=N/A\nprogress=continue\n");
      write_text(state / "hanging", velko::test::to_text(velko::test::own_process_mark()));
      for (int k = 1; k <= 3; ++k) {
        const fs::path go = state / ("go-" + std::to_string(k));
        std::error_code ec;
        for (int i = 0; i < 60000 && !fs::exists(go, ec); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Appended, as ffmpeg writes: a rewrite would pass through an empty file.
        std::ofstream(out1, std::ios::binary | std::ios::app) << "more";
        write_text(state / ("grown-" + std::to_string(k)), "");
      }
    }
    if (mode == "steady") {
      for (int k = 1; k <= 3; ++k) {
        if (k > 1) {
          const fs::path go = state / ("go-" + std::to_string(k - 1));
          std::error_code ec;
          for (int i = 0; i < 60000 && !fs::exists(go, ec); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        progress(("frame=" + std::to_string(k) + "\nout_time_us=" + std::to_string(k * 100000) +
                  "\nprogress=continue\n").c_str());
      }
    }
  }
  std::error_code ec;
  if (fs::exists(state / "fake-ffmpeg-relay", ec)) return relay_ffmpeg(state, args);
  write_text(out1, "data");
  if (!out2.empty()) write_text(out2, "data");
  progress("frame=1\nprogress=end\n");
  return 0;
}

// A stand-in ffmpeg whose export runs wait until the test lets them go. Each
// run makes a file "started-PID" in its folder, then waits, until killed, for a
// file "release" there; released, it writes a small output and reports a frame.
// A preview decoder (output to a pipe) and the encoder list fail at once.
static int gated_ffmpeg(const fs::path& state, const std::vector<std::string>& args) {
  const std::string last = args.size() > 1 ? args.back() : std::string();
  if (last.rfind("pipe:", 0) == 0 || last == "-encoders") return 1;
  // Runs start side by side: each names its own file.
  write_text(state / ("started-" + std::to_string(own_pid())), last);
  // A stray copy ends by itself once its test is long gone.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::error_code ec;
  while (!fs::exists(state / "release", ec)) {
    if (std::chrono::steady_clock::now() > give_up) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fs::path out = path_from_utf8(last);
  if (last.find("%06d") != std::string::npos) out = "part-000001.mp4";
  write_text(out, "data");
  std::fputs("frame=1\nprogress=end\n", stdout);
  std::fflush(stdout);
  return 0;
}

#ifdef _WIN32
// Starts the command line with this process's standard handles, without a
// window. On success the caller owns pi.hProcess; the thread handle is closed.
static bool start_with_own_handles(const wchar_t* program, const std::wstring& line, PROCESS_INFORMATION& pi) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // Wine now and then ends a child before it runs, under load; as the
  // product does, such a start is tried again after a pause.
  for (int attempt = 1;; ++attempt) {
    std::wstring line_copy = line;  // the call may write into it
    if (CreateProcessW(program, line_copy.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                       &pi))
      break;
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5) return false;
    Sleep(50u << attempt);
  }
  CloseHandle(pi.hThread);
  return true;
}
#endif

// A stand-in that becomes the real ffmpeg whose path (UTF-8) is in its folder's
// "fake-ffmpeg-relay", with the same arguments and standard handles. While the
// folder holds a file "hold", a run that writes a file (its last argument is
// neither a pipe nor an option, unlike a preview decoder or the encoder list)
// first makes a file "started-PID" there and waits, until killed, for "hold" to
// go: so a test sees the real run at work for as long as it needs.
static int relay_ffmpeg(const fs::path& state, const std::vector<std::string>& args) {
  std::string real = read_text(state / "fake-ffmpeg-relay");
  while (!real.empty() && (real.back() == '\n' || real.back() == '\r')) real.pop_back();
  const std::string last = args.size() > 1 ? args.back() : std::string();
  const bool writes_file = !last.empty() && last.rfind("pipe:", 0) != 0 && last[0] != '-';
  std::error_code ec;
  if (writes_file && fs::exists(state / "hold", ec)) {
    write_text(state / ("started-" + std::to_string(own_pid())), last);
    // A stray copy ends by itself once its test is long gone.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (fs::exists(state / "hold", ec)) {
      if (std::chrono::steady_clock::now() > give_up) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
#ifdef _WIN32
  // The rest of our own command line as it came, behind the real program: its
  // quoting stays exactly as the caller made it.
  const wchar_t* line = GetCommandLineW();
  const wchar_t* rest = line;
  if (*rest == L'"') {
    ++rest;
    while (*rest && *rest != L'"') ++rest;
    if (*rest) ++rest;
  } else {
    while (*rest && *rest != L' ' && *rest != L'\t') ++rest;
  }
  const std::wstring program = path_from_utf8(real).native();
  std::wstring relayed = L"\"" + program + L"\"" + rest;
  // The real run joins our kill-on-close job: it ends when we are killed.
  PROCESS_INFORMATION pi{};
  if (!start_with_own_handles(program.c_str(), relayed, pi)) return 127;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
#else
  std::vector<char*> argv;
  argv.push_back(real.data());
  std::vector<std::string> tail(args.begin() + (args.empty() ? 0 : 1), args.end());
  for (auto& a : tail) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(real.c_str(), argv.data());
  return 127;
#endif
}

// A stand-in ffmpeg that never says a word: a preview decoder that keeps its
// pipe open without a frame until it is killed (or, a stray copy, for 5 minutes).
static int silent_ffmpeg() {
  std::this_thread::sleep_for(std::chrono::minutes(5));
  return 1;
}

// A trim of the first second of a made-up source, run as a job in this process.
static int export_trim(const std::string& ffmpeg, const std::string& out_dir) {
  using namespace velko::exporting;
  ExportRequest r;
  r.item.source = path_from_utf8(out_dir) / "src.mp4";
  r.item.output_dir = path_from_utf8(out_dir);
  r.item.end_ms = 1000;
  r.item.width = 320;
  r.item.height = 240;
  auto [cancel_tx, cancel_rx] = make_watch(CancelState::Active);
  auto [status_tx, status_rx] = make_watch(JobStatus{JobStatus::Queued{}});
  auto outcome = run_export_job(r, velko::media::Tools{path_from_utf8(ffmpeg), {}}, cancel_tx, cancel_rx,
                                StatusSink{std::move(status_tx), velko::Repaint()});
  return outcome.is<JobOutcome::Done>() ? 0 : 1;
}

// stall-loop FFMPEG CLIP OUTDIR RUNS STALL_S: RUNS H.264 + AAC trims of 0.5 s
// to 1.5 s of CLIP (320x240, 25 fps, a key frame every second), so that the
// input seek lands between key frames, as jobs in this process. STALL_S 0 keeps
// the product's stall rule; otherwise any run standing still STALL_S seconds
// counts as stalled. Prints each job's end, then the counts and the medians of
// the jobs with and without a stall: every job must end Done or failed with a
// stall message.
static int stall_loop(const std::string& ffmpeg, const std::string& clip, const std::string& out_dir, int runs,
                      int stall_s) {
  using namespace velko::exporting;
  if (stall_s > 0) {
    StallRule rule;
    rule.after = std::chrono::seconds(stall_s);
    rule.idle_after = rule.after;
    set_stall_rule(rule);
  }
  ExportRequest r;
  r.item.source = path_from_utf8(clip);
  r.item.output_dir = path_from_utf8(out_dir);
  r.item.start_ms = 500;
  r.item.end_ms = 1500;
  r.item.width = 320;
  r.item.height = 240;
  r.item.frame_rate = 25.0;
  r.item.codec = VideoCodec::H264;
  auto stall_failure = [](const std::string& m) {
    return m.rfind("FFmpeg дважды завис", 0) == 0 || m.rfind("FFmpeg завис", 0) == 0;
  };
  int done = 0, retried = 0, stalled_twice = 0, other = 0;
  std::vector<double> seconds, plain, stalled_jobs;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  for (int i = 1; i <= runs; ++i) {
    auto [cancel_tx, cancel_rx] = make_watch(CancelState::Active);
    auto [status_tx, status_rx] = make_watch(JobStatus{JobStatus::Queued{}});
    LeftoverLog log;
    const auto t0 = std::chrono::steady_clock::now();
    auto outcome = run_export_job(r, velko::media::Tools{path_from_utf8(ffmpeg), {}}, cancel_tx, cancel_rx,
                                  StatusSink{std::move(status_tx), velko::Repaint()});
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    const bool stalled = !log.text().empty();
    (stalled ? stalled_jobs : plain).push_back(seconds.back());
    std::string end;
    if (const auto* d = outcome.get<JobOutcome::Done>()) {
      ++done;
      if (stalled) ++retried;
      end = stalled ? "done after a stall" : "done";
      std::error_code ec;
      std::filesystem::remove(d->path, ec);
    } else if (const auto* f = outcome.get<JobOutcome::Failed>(); f && stall_failure(f->message)) {
      ++stalled_twice;
      end = "failed: " + f->message;
    } else {
      ++other;
      end = f ? "failed: " + f->message : "cancelled";
    }
    std::printf("job %d: %s (%.1f s)%s%s\n", i, end.c_str(), seconds.back(), stalled ? " — " : "",
                stalled ? log.text().c_str() : "");
    std::fflush(stdout);
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("jobs %d: done %d (after a stall %d), failed stalled %d, other %d; median %.2f s, longest %.1f s\n",
              runs, done, retried, stalled_twice, other, median(seconds), seconds.empty() ? 0.0 : seconds.back());
  std::printf("median of %zu jobs without a stall %.2f s; of %zu with a stall %.2f s; a stall lost %.1f s\n",
              plain.size(), median(plain), stalled_jobs.size(), median(stalled_jobs),
              stalled_jobs.empty() ? 0.0 : median(stalled_jobs) - median(plain));
  return other == 0 ? 0 : 1;
}

// Starts a media tool the way the program does, then lingers until killed.
static int media_and_wait(const std::string& what, const std::string& tool, const std::string& file) {
  using namespace velko::media;
  const Tools tools{path_from_utf8(tool), path_from_utf8(tool)};
  std::optional<ImportWorker> worker;
  std::optional<PipedDecoder<PreviewFrame>> decoder;
  if (what == "import") {
    worker.emplace(tools, velko::Repaint());
    worker->send({path_from_utf8(file)});
  } else {
    auto cmd = ffmpeg_input_command(tools, path_from_utf8(file), 0, 0);
    cmd.arg("-f").arg("rawvideo").arg("pipe:1");
    // The reader keeps the pipe open without reading, like a full frame channel.
    auto started = spawn_piped_decoder<PreviewFrame>(
        std::move(cmd), 3, [](velko::platform::PipeReader, velko::Sender<PreviewFrame>) {
          std::this_thread::sleep_for(std::chrono::seconds(60));
        });
    if (!started) return 1;
    decoder.emplace(std::move(*started));
  }
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

#ifdef _WIN32
// detach-race: with mingw's winpthreads, a std::thread whose body has ended
// before its owner detaches it hands its thread record back at once, while its
// own exit (a TLS callback that runs after ours) still works on that record.
// Here that exit is held until run_collect has started its two pipe readers, so
// the record it spoils is theirs, as a late detach anywhere in the program would.
namespace detach_race {

DWORD g_mark = TLS_OUT_OF_INDEXES;  // set only on the thread whose exit is held
HANDLE g_at_exit, g_release, g_armed, g_up;
std::atomic<int> g_base{0};
std::atomic<bool> g_saw_readers{false};

void NTAPI on_thread(PVOID, DWORD reason, PVOID) {
  if (g_mark == TLS_OUT_OF_INDEXES || reason != DLL_THREAD_DETACH || TlsGetValue(g_mark) != reinterpret_cast<void*>(1))
    return;
  SetEvent(g_at_exit);
  WaitForSingleObject(g_release, 60000);  // a hang guard only
}

int own_threads() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  int n = 0;
  for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
    if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snap);
  return n;
}

// Lets the held exit go on once both readers exist. A plain system thread: it
// must not take a winpthreads record itself. The held exit keeps the loader
// lock, which a new thread needs before its body runs, so it counts threads.
DWORD WINAPI releaser(LPVOID) {
  SetEvent(g_up);
  WaitForSingleObject(g_armed, INFINITE);
  for (int i = 0; i < 6000 && own_threads() < g_base + 2; ++i) Sleep(5);
  g_saw_readers = own_threads() >= g_base + 2;
  SetEvent(g_release);
  return 0;
}

// A crash ends the run with its code instead of waiting in Wine's debugger.
LONG WINAPI on_crash(EXCEPTION_POINTERS* e) {
  std::printf("crashed: %08lx\n", e->ExceptionRecord->ExceptionCode);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

int run() {
  SetUnhandledExceptionFilter(on_crash);
  auto event = [] { return CreateEventW(nullptr, TRUE, FALSE, nullptr); };
  g_at_exit = event();
  g_release = event();
  g_armed = event();
  g_up = event();
  // Takes the loader lock: done before the held exit keeps it.
  wchar_t self[MAX_PATH];
  if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return 102;
  velko::platform::Command cmd;
  cmd.program = fs::path(self);
  cmd.arg("exit").arg("0");
  HANDLE r = CreateThread(nullptr, 0, releaser, nullptr, 0, nullptr);
  if (!r) return 102;
  CloseHandle(r);
  WaitForSingleObject(g_up, INFINITE);
  g_mark = TlsAlloc();
  std::thread x([] { TlsSetValue(g_mark, reinterpret_cast<void*>(1)); });
  if (WaitForSingleObject(g_at_exit, 60000) != WAIT_OBJECT_0) return 104;
  x.detach();  // after its body ended
  g_base = own_threads();
  SetEvent(g_armed);
  auto got = velko::platform::run_collect(cmd, std::chrono::steady_clock::now() + std::chrono::seconds(120));
  int code = 0;
  if (!g_saw_readers) {
    std::printf("the readers were never seen\n");
    code = 104;
  } else if (auto* f = std::get_if<velko::platform::RunFailure>(&got)) {
    std::printf("failed: %s\n", f->detail.c_str());
    code = 1;
  } else {
    std::printf("collected\n");
  }
  std::fflush(stdout);
  // The thread records are spoilt now: nothing more runs, not even the exit's.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  return code;
}

}  // namespace detach_race

extern "C" const IMAGE_TLS_DIRECTORY _tls_used;
// In .CRT$XLE, so that it runs before winpthreads' own (.CRT$XLF).
extern "C" __attribute__((section(".CRT$XLE"), used)) const PIMAGE_TLS_CALLBACK velko_child_thread_hook =
    detach_race::on_thread;
#endif

// Starts a sleeping copy of this program that shares our standard output, as
// a program's helper process would.
// Starts "child VERB ARG" with this process's standard handles; it is left running.
static bool start_self(const std::string& self, const std::string& verb, const std::string& arg) {
#ifdef _WIN32
  std::wstring line = L"\"" + path_from_utf8(self).native() + L"\" " + path_from_utf8(verb).native() + L" " +
                      path_from_utf8(arg).native();
  PROCESS_INFORMATION pi{};
  if (!start_with_own_handles(nullptr, line, pi)) return false;
  CloseHandle(pi.hProcess);
  return true;
#else
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execl(self.c_str(), self.c_str(), verb.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return true;
#endif
}

static bool start_pipe_holder(const std::string& self, const std::string& ms) { return start_self(self, "sleep", ms); }

// Keeps a processor busy until this process has used `ms` of processor time.
static void spin_for(long long ms) {
  volatile unsigned long long sink = 0;
  while (own_processor_ms() < ms)
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<unsigned long long>(i);
}

// A data race on purpose, for scripts/tsan.sh's probe: the report must reach
// the run's log although nobody reads this process's error output. Not inlined,
// so that the report names it.
static int shared_by_two_threads = 0;
[[gnu::noinline]] static int race_on_purpose() {
  std::thread other([] { shared_by_two_threads = 1; });
  shared_by_two_threads = 2;
  other.join();
  std::printf("raced %d\n", shared_by_two_threads);
  return 0;
}

static int run(const std::vector<std::string>& args) {
  if (args.empty()) return 100;
  {
    fs::path folder = path_from_utf8(args[0]).parent_path();
    std::error_code ec;
    if (!folder.empty() && fs::exists(folder / "fake-ffmpeg-plan.txt", ec)) return fake_ffmpeg(folder, args);
    if (!folder.empty() && fs::exists(folder / "fake-ffmpeg-gate", ec)) return gated_ffmpeg(folder, args);
    if (!folder.empty() && fs::exists(folder / "fake-ffmpeg-silent", ec)) return silent_ffmpeg();
    if (!folder.empty() && fs::exists(folder / "fake-ffmpeg-relay", ec)) return relay_ffmpeg(folder, args);
  }
  if (args.size() < 2) return 100;
  const std::string& cmd = args[1];
  if (cmd == "echo-args") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      std::printf("%s\n", velko::text::hex_lower(args[i]).c_str());
    }
    return 0;
  }
  if (cmd == "sleep" && args.size() > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[2].c_str())));
    return 0;
  }
  if (cmd == "exit" && args.size() > 2) return std::atoi(args[2].c_str());
  if (cmd == "race") return race_on_purpose();
  if (cmd == "mark") {
    std::printf("%s\n", velko::test::to_text(velko::test::own_process_mark()).c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  if (cmd == "hold-pipe" && args.size() > 2) {
    if (!start_pipe_holder(args[0], args.size() > 3 ? args[3] : args[2])) return 102;
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[2].c_str())));
    return 0;
  }
  // spin MS: keeps a processor busy for MS of processor time, prints "spun", then sleeps a minute.
  // spin-child MS: starts "child spin MS" and sleeps a minute.
  if ((cmd == "spin" || cmd == "spin-child") && args.size() > 2) {
    if (cmd == "spin-child") {
      if (!start_self(args[0], "spin", args[2])) return 102;
    } else {
      spin_for(std::atoll(args[2].c_str()));
      std::printf("spun\n");
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
#ifdef _WIN32
  if (cmd == "detach-race") {
    (void)&_tls_used;
    return detach_race::run();
  }
#endif
  if (cmd == "export-trim" && args.size() > 3) return export_trim(args[2], args[3]);
  if (cmd == "stall-loop" && args.size() > 6)
    return stall_loop(args[2], args[3], args[4], std::atoi(args[5].c_str()), std::atoi(args[6].c_str()));
  if ((cmd == "import-and-wait" || cmd == "preview-and-wait") && args.size() > 3)
    return media_and_wait(cmd == "import-and-wait" ? "import" : "preview", args[2], args[3]);
  // progress-then-sleep MS: one block of ffmpeg-style progress, then a sleep with the pipes open.
  if (cmd == "progress-then-sleep" && args.size() > 2) {
    std::printf("frame=1\nout_time_us=100000\nspeed=1x\nprogress=continue\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[2].c_str())));
    return 0;
  }
  if (cmd == "flood-stderr" && args.size() > 2) {
    long n = std::atol(args[2].c_str());
    std::string chunk(4096, 'e');
    chunk.back() = '\n';
    for (long done = 0; done < n; done += static_cast<long>(chunk.size()))
      std::fwrite(chunk.data(), 1, chunk.size(), stderr);
    std::printf("done\n");
    return 0;
  }
  // pcm BYTES CHUNK: float samples 0, 1, 2 ... written in chunks of CHUNK bytes.
  // pcm-then-sleep BYTES MS: the same in one go, then sleeps with the pipe open.
  if ((cmd == "pcm" || cmd == "pcm-then-sleep") && args.size() > 3) {
    long n = std::atol(args[2].c_str());
    long chunk = cmd == "pcm" ? std::atol(args[3].c_str()) : n;
    if (chunk < 1) chunk = 1;
    std::string all;
    for (long k = 0; static_cast<long>(all.size()) < n; ++k) {
      float f = static_cast<float>(k);
      unsigned char b[4];
      std::memcpy(b, &f, 4);  // the test hosts are little-endian
      all.append(reinterpret_cast<const char*>(b), 4);
    }
    all.resize(static_cast<std::size_t>(n));
    for (long done = 0; done < n; done += chunk) {
      std::fwrite(all.data() + done, 1, static_cast<std::size_t>(std::min(chunk, n - done)), stdout);
      std::fflush(stdout);
    }
    if (cmd == "pcm-then-sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[3].c_str())));
    return 0;
  }
  return 101;
}

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(velko::text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(argv[i]))));
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
