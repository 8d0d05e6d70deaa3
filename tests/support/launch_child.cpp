// The start-up code with a stand-in for the window, for the process tests.
// Arguments as for velko. The first instance prints "first PID", then one line
// per request it takes ("request KIND PATH-HEX..."), and closes on an Open
// request for a file named "velko-test-quit", as the window closes: a request
// answered "Accepted" before the close was decided is taken and printed first.
// A request of more than 1,000 paths prints "request KIND many COUNT FIRST-HEX
// LAST-HEX" instead. VELKO_TEST_CLOSE_PAUSE_MS=N: a random pause of 0 to N ms before deciding,
// for the tests of hand-overs at the moment of closing. Message boxes only print.
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "common/text.hpp"
#include "launch/ipc.hpp"
#include "main/run.hpp"
#include "platform/instance.hpp"

namespace {

std::string hex(const std::string& s) { return s.empty() ? "-" : velko::text::hex_lower(s); }

velko::Status serve_requests(std::unique_ptr<velko::launch::IpcServer> server,
                             std::optional<velko::launch::LaunchRequest> own) {
  // Shared with the waker: the server's thread may call it until the server
  // stops, after the close was decided too, and the server outlives this frame.
  struct Wake {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
  };
  auto wake = std::make_shared<Wake>();
  velko::launch::install_waker(server->shared(), [wake] {
    std::lock_guard lock(wake->m);
    wake->woken = true;
    wake->cv.notify_all();
  });
  std::printf("first %u\n", velko::platform::current_process_id());
  auto print = [](const velko::launch::LaunchRequest& r) {
    std::string line = "request " + std::to_string(static_cast<int>(r.kind));
    if (r.paths.size() > 1000) {
      line += " many " + std::to_string(r.paths.size()) + " " + hex(velko::platform::from_os(r.paths.front())) + " " +
              hex(velko::platform::from_os(r.paths.back()));
    } else {
      for (const auto& p : r.paths) line += " " + hex(velko::platform::from_os(p));
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return r.kind == velko::launch::LaunchKind::Open && r.paths.size() == 1 &&
           std::filesystem::path(r.paths[0]).filename() == "velko-test-quit";
  };
  auto close = [&] {
    if (const char* pause = std::getenv("VELKO_TEST_CLOSE_PAUSE_MS")) {
      std::mt19937 rng(std::random_device{}());
      const int most = std::atoi(pause);
      if (most > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % (most + 1)));
    }
    while (!velko::launch::decide_to_close(server->shared())) {
      bool any = false;
      while (auto r = velko::launch::take_launch_request(*server)) {
        (void)print(*r);
        any = true;
      }
      // An "Accepted" still being written: its request is queued in a moment.
      if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return velko::Status{};
  };
  // A second start that finds the first instance gone becomes the first
  // instance itself, with the quit as its own request.
  if (own && print(*own)) return close();
  std::fflush(stdout);
  for (;;) {
    {
      std::unique_lock lock(wake->m);
      wake->cv.wait(lock, [&] { return wake->woken; });
      wake->woken = false;
    }
    while (auto r = velko::launch::take_launch_request(*server))
      if (print(*r)) return close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  velko::entry::set_message_box_handler([](std::string_view text, bool is_error) {
    std::printf("box %s %s\n", is_error ? "error" : "info", hex(std::string(text)).c_str());
    std::fflush(stdout);
  });
  velko::entry::RunOptions options;
  options.open_window = serve_requests;
  velko::entry::parse_args(argc, argv, options);
  std::printf("end\n");
  std::fflush(stdout);
  return 0;
}
