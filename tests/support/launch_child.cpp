// The start-up code with a stand-in for the window, for the process tests.
// Arguments as for velko. The first instance prints "first PID", then one line
// per request it takes ("request KIND PATH-HEX..."), and closes on an Open
// request for a file named "velko-test-quit", as the window closes: a request
// answered "Accepted" before the close was decided is taken and printed first.
// A request of more than 1,000 paths prints "request KIND many COUNT FIRST-HEX
// LAST-HEX" instead. VELKO_TEST_CLOSE_PAUSE_MS=N: a random pause of 0 to N ms before deciding,
// for the tests of hand-overs at the moment of closing. Message boxes only print.
// VELKO_TEST_WINDOW_CLOSE_MS=N: the real window and App instead of the stand-in
// (with VELKO_TEST_FFPROBE, if set, as its ffprobe);
// once the file named by VELKO_TEST_CLOSE_TRIGGER exists (at once without one)
// it is asked to close at a random moment 0 to N ms later and then every 50 ms,
// as by a user who keeps closing it. It prints "first PID" once
// made, "refused" at the first close it refused and then the line the window
// shows for it ("stay HEX"), "refusal N" at each, "stay seen N" once a frame on the screen showed
// that line whole after the N-th refused close (a close from elsewhere, as a
// signal or the window manager's, counts too), and when it closes the file
// name of each library video ("shown HEX"), of the selected one ("selected
// HEX") and each notice ("notice HEX").
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <SDL.h>

#include "app/app.hpp"
#include "app/window.hpp"
#include "app/window_frame.hpp"
#include "common/text.hpp"
#include "launch/ipc.hpp"
#include "main/run.hpp"
#include "platform/instance.hpp"
#include "platform/os.hpp"
#include "ui/widgets.hpp"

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

// The line saying why a close was refused, drawn whole inside the window in
// the frame just presented.
bool stay_line_drawn_whole() {
  const ImRect inside = velko::ui::main_window_rect();
  for (const auto& n : velko::ui::access_nodes())
    if (n.label == velko::app::kStayedOpenLine && n.max.y > n.min.y && inside.Contains(ImRect(n.min, n.max)))
      return true;
  return false;
}

// The real App, asked to close again and again from the first random moment on.
class ClosingWindow final : public velko::app::FrameHooks {
 public:
  ClosingWindow(std::unique_ptr<velko::app::FrameHooks> inner, int most_ms, std::filesystem::path trigger)
      : inner_(std::move(inner)) {
    std::mt19937 rng(std::random_device{}());
    const auto first = std::chrono::milliseconds(most_ms > 0 ? rng() % (most_ms + 1) : 0);
    closer_ = std::thread([this, first, trigger = std::move(trigger)] {
      std::unique_lock lock(m_);
      std::error_code ec;
      while (!trigger.empty() && !std::filesystem::exists(trigger, ec))
        if (cv_.wait_for(lock, std::chrono::milliseconds(2), [&] { return stop_; })) return;
      for (auto wait = first; !cv_.wait_for(lock, wait, [&] { return stop_; }); wait = std::chrono::milliseconds(50)) {
        SDL_Event ev{};
        ev.type = SDL_QUIT;
        SDL_PushEvent(&ev);
      }
    });
  }
  ~ClosingWindow() override { stop(); }

  void logic(velko::app::Frame& frame) override { inner_->logic(frame); }
  void ui(velko::app::Frame& frame) override { inner_->ui(frame); }
  void presented() override {
    inner_->presented();
    if (awaiting_seen_ && stay_line_drawn_whole()) {
      awaiting_seen_ = false;
      std::printf("stay seen %d\n", refusals_);
      std::fflush(stdout);
    }
  }
  bool agree_to_close() override {
    const bool agreed = inner_->agree_to_close();
    if (agreed) return true;
    ++refusals_;
    awaiting_seen_ = true;
    std::printf("refusal %d\n", refusals_);
    std::fflush(stdout);
    if (refusals_ == 1) {
      std::printf("refused\n");
      if (const auto* app = dynamic_cast<const velko::app::App*>(inner_.get()); app && app->stayed_for_hand_over)
        std::printf("stay %s\n", hex(std::string(velko::app::kStayedOpenLine)).c_str());
      std::fflush(stdout);
    }
    return false;
  }
  void on_exit() override {
    stop();
    if (const auto* app = dynamic_cast<const velko::app::App*>(inner_.get())) {
      for (const auto& m : app->library) std::printf("shown %s\n", hex(m.file_name).c_str());
      if (app->selected) std::printf("selected %s\n", hex(app->library[*app->selected].file_name).c_str());
      for (const auto& n : app->notices) std::printf("notice %s\n", hex(n).c_str());
      std::fflush(stdout);
    }
    inner_->on_exit();
  }
  ImVec4 clear_color() const override { return inner_->clear_color(); }

 private:
  void stop() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (closer_.joinable()) closer_.join();
  }

  std::unique_ptr<velko::app::FrameHooks> inner_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  int refusals_ = 0;
  bool awaiting_seen_ = false;
  std::thread closer_;
};

// The program's App, with VELKO_TEST_FFPROBE (when set) as its ffprobe: a
// stand-in that holds the import while the test says so.
velko::Result<std::unique_ptr<velko::app::FrameHooks>> make_app(velko::app::CreationContext& ctx,
                                                               std::unique_ptr<velko::launch::IpcServer> server,
                                                               std::optional<velko::launch::LaunchRequest> own) {
  const char* probe = std::getenv("VELKO_TEST_FFPROBE");
  if (!probe) return velko::entry::make_app(ctx, std::move(server), std::move(own));
  if (velko::Status st = velko::app::install_window_frame(ctx.window.native()); !st) return st.failure();
  velko::app::AppDeps deps = velko::app::AppDeps::system();
  deps.find_tools = [probe = velko::platform::path_from_utf8(probe)] {
    std::optional<velko::media::Tools> tools = velko::media::find_tools();
    if (tools) tools->ffprobe = probe;
    return tools;
  };
  return std::unique_ptr<velko::app::FrameHooks>(
      std::make_unique<velko::app::App>(ctx, std::move(server), std::move(own), std::move(deps)));
}

velko::Status open_closing_window(std::unique_ptr<velko::launch::IpcServer> server,
                                  std::optional<velko::launch::LaunchRequest> own, int most_ms,
                                  std::filesystem::path trigger) {
  auto held_server = std::make_shared<std::unique_ptr<velko::launch::IpcServer>>(std::move(server));
  auto held_request = std::make_shared<std::optional<velko::launch::LaunchRequest>>(std::move(own));
  const int code = velko::app::run_main_window(
      [held_server, held_request, most_ms, trigger](velko::app::CreationContext& ctx)
          -> velko::Result<std::unique_ptr<velko::app::FrameHooks>> {
        auto made = make_app(ctx, std::move(*held_server), std::move(*held_request));
        if (!made) return made.failure();
        std::printf("first %u\n", velko::platform::current_process_id());
        std::fflush(stdout);
        return std::unique_ptr<velko::app::FrameHooks>(
            std::make_unique<ClosingWindow>(std::move(made).value(), most_ms, trigger));
      });
  if (code != 0) return velko::fail("the window did not open");
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  velko::entry::set_message_box_handler([](std::string_view text, bool is_error) {
    std::printf("box %s %s\n", is_error ? "error" : "info", hex(std::string(text)).c_str());
    std::fflush(stdout);
  });
  velko::entry::RunOptions options;
  options.open_window = serve_requests;
  if (const char* most = std::getenv("VELKO_TEST_WINDOW_CLOSE_MS")) {
    const int ms = std::atoi(most);
    std::filesystem::path trigger;
    if (const char* t = std::getenv("VELKO_TEST_CLOSE_TRIGGER")) trigger = velko::platform::path_from_utf8(t);
    options.open_window = [ms, trigger](std::unique_ptr<velko::launch::IpcServer> server,
                                        std::optional<velko::launch::LaunchRequest> own) {
      return open_closing_window(std::move(server), std::move(own), ms, trigger);
    };
  }
  velko::entry::parse_args(argc, argv, options);
  std::printf("end\n");
  std::fflush(stdout);
  return 0;
}
