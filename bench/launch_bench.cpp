// Times the hand-over: from starting a second start until the first instance
// has taken its request, over STARTS starts (50); then the first instance's
// processor time while it waits for IDLE seconds (10; Linux: clock ticks from /proc).
//   velko_launch_bench [path to velko_launch_child [STARTS [IDLE]]]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text.hpp"
#include "launch/ipc.hpp"
#include "launch/state.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velko;

namespace {

// g_m guards g_lines and g_closed, which the reader thread fills and wait_for reads; g_cv is
// notified after each new line and once when the pipe closes.
std::mutex g_m;
std::condition_variable g_cv;
// Every line of the first instance's output with the moment the reader received it; lines are
// never removed, so a later wait can match an earlier line.
std::vector<std::pair<std::string, Clock::time_point>> g_lines;
bool g_closed = false;

// Returns true once any recorded line starts with prefix, false after 60 s or when the output has
// ended without one; if several lines match, *at gets the time of the last.
bool wait_for(const std::string& prefix, Clock::time_point* at) {
  std::unique_lock lock(g_m);
  bool found = false;
  g_cv.wait_for(lock, std::chrono::seconds(60), [&] {
    for (const auto& [l, t] : g_lines)
      if (l.rfind(prefix, 0) == 0) {
        if (at) *at = t;
        found = true;
      }
    return found || g_closed;
  });
  return found;
}

// Sums utime and stime in clock ticks from /proc/<pid>/stat; -1 on Windows or when no ')' is
// found.
long long cpu_ticks(std::uint64_t pid) {
#ifdef _WIN32
  (void)pid;
  return -1;
#else
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces, so fields are counted from after the last
  // ')'.
  const auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // close + 2 skips ") ", so the first token is field 3; fields 14 and 15 are utime and stime.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  const fs::path child = argc > 1 ? platform::path_from_utf8(argv[1]) : fs::path("velko_launch_child.exe");
#else
  const fs::path child = argc > 1 ? fs::path(argv[1]) : fs::path("../tests/bin/velko_launch_child");
#endif
  // At least one start, so taken_ms is never empty when it is indexed below.
  const int starts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  const int idle_s = argc > 3 ? std::max(0, std::atoi(argv[3])) : 10;
  // A fresh APPDATA folder per run keeps these instances' state apart from any other; it is handed
  // to every child through env.
  const fs::path appdata = fs::temp_directory_path() / ("velko-bench-" + *platform::random_alphanumeric(8));
  fs::create_directories(appdata);
  const std::vector<std::pair<std::string, std::string>> env = {{"APPDATA", platform::path_to_utf8(appdata)}};

  platform::Command first_cmd;
  first_cmd.program = child;
  // The first instance's output is piped so the reader thread can timestamp its lines.
  first_cmd.out = platform::Stdio::Pipe;
  first_cmd.env = env;
  auto first = platform::Child::spawn(first_cmd);
  if (!first) {
    std::fprintf(stderr, "cannot start %s: %s\n", platform::path_to_utf8(child).c_str(), first.error().c_str());
    return 1;
  }
  // Splits the byte stream on '\n' and drops a trailing '\r', so "request …" lines match on every
  // platform; a failed or empty read ends the loop and marks g_closed.
  std::thread reader([&] {
    std::string buf;
    char chunk[4096];
    for (;;) {
      auto n = first->out().read(chunk, sizeof chunk);
      if (!n || *n == 0) break;
      buf.append(chunk, *n);
      for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
        std::string line = buf.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard lock(g_m);
        g_lines.emplace_back(line, Clock::now());
        g_cv.notify_all();
      }
    }
    std::lock_guard lock(g_m);
    g_closed = true;
    g_cv.notify_all();
  });
  // Timing starts only after the first instance has printed its "first " line.
  if (!wait_for("first ", nullptr)) return 1;

  std::vector<double> taken_ms;
  for (int i = 0; i < starts; ++i) {
    const fs::path video = appdata / ("bench-" + std::to_string(i) + ".mp4");
    platform::Command cmd;
    cmd.program = child;
    cmd.args = {platform::to_os("--open"), video.native()};
    cmd.env = env;
    const auto t0 = Clock::now();
    // The second start runs to exit with a 60 s limit, but the time taken is read from the first
    // instance's line, stamped by the reader, not from this call's return.
    auto r = platform::run_collect(cmd, t0 + std::chrono::seconds(60));
    Clock::time_point at;
    if (!std::holds_alternative<platform::Output>(r) ||
        !wait_for("request 0 " + text::hex_lower(platform::path_to_utf8(video)), &at)) {
      std::fprintf(stderr, "start %d failed\n", i);
      return 1;
    }
    taken_ms.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
  }
  std::sort(taken_ms.begin(), taken_ms.end());
  // taken_ms.size() / 2 is the upper middle for an even count: with 50 starts, index 25.
  std::printf("second start until taken: median %.1f ms, min %.1f ms, max %.1f ms (%d starts)\n",
              taken_ms[taken_ms.size() / 2], taken_ms.front(), taken_ms.back(), starts);

  // The hand-over alone, without starting a process: one client attempt from
  // this process until the first instance has taken the request.
#ifdef _WIN32
  _putenv_s("APPDATA", platform::path_to_utf8(appdata).c_str());
#else
  // The same APPDATA in this process makes state_folder and instance_names resolve to the pipe and
  // state file the first instance uses.
  setenv("APPDATA", appdata.c_str(), 1);
#endif
  const launch::StateFolder folder = launch::state_folder();
  const auto names = launch::instance_names(folder.path, launch::fnv1a64(launch::current_key_text(folder.path)));
  std::vector<double> attempt_ms;
  for (int i = 0; i < starts; ++i) {
    const fs::path video = appdata / ("inproc-" + std::to_string(i) + ".mp4");
    launch::LaunchRequest req{{video.native()}, launch::LaunchKind::Open};
    const auto id = launch::new_token();
    const auto t0 = Clock::now();
    // hand_over_once is retried until HandedOver; each try's deadline is 5 s after t0, and the run
    // gives up after 30 s.
    for (;;) {
      const auto r = launch::hand_over_once(names.pipe, names.state_file, req, *id, launch::IpcTimeouts{},
                                            t0 + std::chrono::seconds(5));
      if (r.outcome == launch::HandOverOutcome::HandedOver) break;
      if (Clock::now() - t0 > std::chrono::seconds(30)) return 1;
    }
    Clock::time_point at;
    if (!wait_for("request 0 " + text::hex_lower(platform::path_to_utf8(video)), &at)) return 1;
    attempt_ms.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
  }
  std::sort(attempt_ms.begin(), attempt_ms.end());
  std::printf("client attempt until taken (no process start): median %.2f ms, min %.2f ms, max %.2f ms (%d)\n",
              attempt_ms[attempt_ms.size() / 2], attempt_ms.front(), attempt_ms.back(), starts);

  // On Windows cpu_ticks returns -1 and the idle line is skipped.
  const long long before = cpu_ticks(first->id());
  std::this_thread::sleep_for(std::chrono::seconds(idle_s));
  const long long after = cpu_ticks(first->id());
  if (before >= 0)
    std::printf("first instance idle for %d s: %lld clock ticks of processor time\n", idle_s, after - before);

  platform::Command quit;
  quit.program = child;
  // An open request for "velko-test-quit" in the state folder; the bench then waits for the first
  // instance's "end" line.
  quit.args = {platform::to_os("--open"), (appdata / "velko-test-quit").native()};
  quit.env = env;
  (void)platform::run_collect(quit, Clock::now() + std::chrono::seconds(60));
  wait_for("end", nullptr);
  first->wait();
  // Joined after the child has exited, when its output pipe reaches end and the reader loop stops.
  reader.join();
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing.
  fs::remove_all(appdata, ec);
  return 0;
}
