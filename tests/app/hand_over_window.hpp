#pragma once
// A real main window with an App that a pipe server's queue feeds, whose
// import worker the test plays: batches are kept until the test answers them.
#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "common/channel.hpp"
#include "launch/ipc.hpp"
#include "platform/os.hpp"
#include "support/app_window.hpp"
#include "support/support.hpp"
#include "support/ui_driver.hpp"

namespace velko::app::test {

struct HandOverWindow {
  // With a bare queue, or with this server (a real one, for second starts).
  explicit HandOverWindow(int width = 1040, int height = 700, std::unique_ptr<launch::IpcServer> server = nullptr) {
    AppDeps d = velko::test::window_app_deps(settings.path(), nullptr, nullptr);
    // A result's time in sight runs with the frames the test paints.
    d.clock = velko::test::loop_clock();
    d.start_import_worker = [this](std::optional<media::Tools>, Repaint r) {
      auto [batch_tx, batch_rx] = make_channel<media::ImportBatch>();
      auto [event_tx, event_rx] = make_channel<media::ImportEvent>();
      batches = std::move(batch_rx);
      events = std::move(event_tx);
      wake = std::move(r);
      return std::make_unique<media::ImportWorker>(std::move(batch_tx), std::move(event_rx));
    };
    if (server)
      shared = std::shared_ptr<launch::IpcShared>(std::shared_ptr<void>(), &server->shared());
    else
      server = std::make_unique<launch::IpcServer>(shared);
    ui = std::make_unique<velko::test::UiDriver>(
        [&](CreationContext& ctx) {
          auto made = std::make_unique<App>(ctx, std::move(server), std::nullopt, std::move(d));
          app = made.get();
          return std::unique_ptr<FrameHooks>(std::move(made));
        },
        width, height);
  }
  // Every path of every batch sent so far is answered at once: imported, or
  // failed when `fail`.
  void answer_all(bool fail = false) {
    if (!batches) return;
    while (auto batch = batches->try_recv()) answer(*batch, fail);
  }
  void answer(const media::ImportBatch& batch, bool fail = false) {
    for (const std::filesystem::path& p : batch) {
      if (fail) {
        events->send(media::ImportEvent{media::ImportEvent::Failed{p, "Выберите непустой видеофайл."}});
        continue;
      }
      media::MediaInfo m;
      m.path = p;
      m.file_name = platform::path_to_utf8(p.filename());
      m.container = "MP4";
      m.duration_ms = 60'000;
      m.width = 1280;
      m.height = 720;
      events->send(media::ImportEvent{media::ImportEvent::Probed{std::move(m), p}});
    }
    events->send(media::ImportEvent{media::ImportEvent::BatchDone{}});
    wake->request();
  }
  // The user drops a video of their own on the window; true once it is selected.
  bool select_users_video() {
    ui->drop_files({media.path() / "users.mp4"});
    return ui->frames_until([&] {
      answer_all();
      return app->selected.has_value();
    });
  }
  bool queued_at_server() {
    std::lock_guard lock(shared->queue_mutex);
    return !shared->queue.empty();
  }

  velko::test::TempDir settings, media;
  std::shared_ptr<launch::IpcShared> shared = std::make_shared<launch::IpcShared>();
  std::optional<Receiver<media::ImportBatch>> batches;
  std::optional<Sender<media::ImportEvent>> events;
  std::optional<Repaint> wake;
  App* app = nullptr;
  std::unique_ptr<velko::test::UiDriver> ui;
};

inline constexpr const char* kBlockingWindows[] = {"velko-export-settings", "velko-youtube-account", "velko-youtube-upload",
                                            "velko-explorer-dialog"};

// The line is in the last painted frame whole: inside the problem lines' view
// and the status blocks' area around it (not cut, not scrolled away) and
// under no blocking window or hint.
inline bool problem_line_seen(const velko::test::UiDriver& ui, const std::string& text) {
  const auto node = ui.find(text);
  const auto view = ui.drawn_rect("velko-workspace-status");
  const auto blocks = ui.drawn_rect("velko-status-blocks");
  if (!node || !view || !blocks) return false;
  const ImRect r(node->min, node->max);
  if (!(r.GetHeight() > 0) || !view->Contains(r) || !blocks->Contains(r)) return false;
  for (const char* id : kBlockingWindows)
    if (const auto w = ui.drawn_rect(id); w && w->Overlaps(r)) return false;
  // Nor under a hint.
  for (const ImGuiWindow* w : GImGui->Windows)
    if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active && !w->Hidden && w->Rect().Overlaps(r)) return false;
  return true;
}

// Time passes with the result on the screen for as long as a hand-over waits
// for it to be seen, and a frame shows what follows.
inline void see_for_a_second(velko::test::UiDriver& ui) {
  ui.wait(app::kHoldSeenFor);
  ui.frame();
}

// The line saying why a close was refused lies whole inside the window.
inline bool stay_line_whole(const velko::test::UiDriver& ui) {
  const auto node = ui.find(std::string(app::kStayedOpenLine));
  int w = 0, h = 0;
  SDL_GetWindowSize(ui.window(), &w, &h);
  return node && node->min.x >= 0 && node->min.y >= 0 && node->max.x <= static_cast<float>(w) &&
         node->max.y <= static_cast<float>(h) && node->max.y > node->min.y;
}

// The system asks the window to close (Alt+F4, the taskbar, the session's end).
inline void push_quit() {
  SDL_Event ev{};
  ev.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
}

inline launch::LaunchRequest join_of(const std::filesystem::path& folder, std::size_t n) {
  launch::LaunchRequest request;
  request.kind = launch::LaunchKind::Join;
  for (std::size_t i = 0; i < n; ++i) request.paths.push_back((folder / (std::to_string(i) + ".mp4")).native());
  return request;
}

}  // namespace velko::app::test
