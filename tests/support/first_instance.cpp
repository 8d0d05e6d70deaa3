/*
 * Runs the launch-child test program either as a long-lived first instance or as a one-off start
 * to its end, each with APPDATA set to the given folder. FirstInstance spawns the child with a
 * piped stdout and a reader thread that splits that output into lines under m_ and wakes waiters
 * through cv_. wait_line searches those lines, and closed_ ends the wait once output stops. The
 * destructor kills the child before joining the reader.
 */
#include "support/first_instance.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/support.hpp"

namespace velko::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path launch_child_exe() {
#ifdef _WIN32
  return test_bin_dir() / "velko_launch_child.exe";
#else
  return test_bin_dir() / "velko_launch_child";
#endif
}

FirstInstance::FirstInstance(const fs::path& appdata, platform::Environment env) {
  platform::Command cmd;
  cmd.program = launch_child_exe();
  cmd.out = platform::Stdio::Pipe;
  cmd.env = std::move(env);
  cmd.env.emplace_back("APPDATA", platform::path_to_utf8(appdata));
  auto spawned = platform::Child::spawn(cmd);
  if (!spawned) {
    ADD_FAILURE() << spawned.error();
    // No reader thread will ever set closed_, so setting it here lets wait_line return at once
    // instead of waiting out its guard.
    closed_ = true;
    return;
  }
  child_ = std::move(spawned).value();
  reader_ = std::thread([this] {
    std::string buf;
    char chunk[4096];
    for (;;) {
      auto n = child_.out().read(chunk, sizeof chunk);
      // A failed read or a zero-byte read (end of the pipe) ends the loop.
      if (!n || *n == 0) break;
      buf.append(chunk, *n);
      // Each complete line is cut off the front of buf, and a partial line waits for the next
      // chunk: buf "first 1\nse" yields "first 1" and keeps "se".
      for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
        std::string line = buf.substr(0, nl);
        // Drops the carriage return of Windows line endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard lock(m_);
        lines_.push_back(line);
        cv_.notify_all();
      }
    }
    std::lock_guard lock(m_);
    closed_ = true;
    cv_.notify_all();
  });
}

FirstInstance::~FirstInstance() {
  // Killing first closes the pipe, which is what lets the reader's blocking read return so the
  // join can finish.
  child_.kill();
  if (reader_.joinable()) reader_.join();
}

std::optional<std::string> FirstInstance::wait_line(std::string_view prefix) {
  std::unique_lock lock(m_);
  std::optional<std::string> found;
  // Each wake rescans every stored line, including those read before this call, and keeps the last
  // match. After 90 s with no match and no end of output, nothing is returned.
  cv_.wait_for(lock, 90s, [&] {
    for (const auto& l : lines_)
      if (l.rfind(prefix, 0) == 0) found = l;
    return found.has_value() || closed_;
  });
  return found;
}

std::optional<platform::ExitStatus> FirstInstance::wait_end() {
  auto status = child_.wait_until(std::chrono::steady_clock::now() + 90s);
  if (!status) {
    // On timeout the child is killed and reaped, and the empty status is returned.
    child_.kill();
    child_.wait();
  }
  return status;
}

std::vector<std::string> FirstInstance::lines() {
  std::lock_guard lock(m_);
  return lines_;
}

platform::Output run_start(const fs::path& appdata, std::vector<platform::OsString> args, const fs::path& cwd,
                           platform::Environment env) {
  platform::Command cmd;
  cmd.program = launch_child_exe();
  cmd.args = std::move(args);
  cmd.out = platform::Stdio::Pipe;
  cmd.err = platform::Stdio::Pipe;
  cmd.env = std::move(env);
  cmd.env.emplace_back("APPDATA", platform::path_to_utf8(appdata));
  cmd.cwd = cwd;
  auto r = platform::run_collect(cmd, std::chrono::steady_clock::now() + 120s);
  if (auto* o = std::get_if<platform::Output>(&r)) return *o;
  // On a run failure the test is marked failed and an empty Output is returned.
  ADD_FAILURE() << "the start did not finish: " << std::get<platform::RunFailure>(r).detail;
  return {};
}

}  // namespace velko::test
