#pragma once
// A headless App: no window, no OpenGL. Every worker is a fake the test drives:
// the import worker's two channels, the encoder probe's one-shot, the launch
// queue, the settings folder, the pickers, the shell and the repaint counter.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/frame_loop.hpp"
#include "ui/icons.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"
#include "platform/os.hpp"
#include "support/app_window.hpp"
#include "support/import_batch.hpp"
#include "support/support.hpp"

namespace velko::app::test {

namespace fs = std::filesystem;

class FakeWindow final : public MainWindow {
 public:
  std::optional<bool> maximized() const override { return false; }
  void minimize() override {}
  void set_maximized(bool) override {}
  void close() override {}
  void unminimise() override { ++unminimised; }
  void bring_to_front() override { ++fronts; }
  void hide() override {
    hidden.store(true);
    if (on_hide) on_hide();
  }
  SDL_Window* native() const override { return nullptr; }

  int fronts = 0;
  int unminimised = 0;
  std::atomic<bool> hidden{false};
  std::function<void()> on_hide;  // what the test lets happen once the window is gone
};

class FakeTextures final : public media::TextureSink {
 public:
  media::TextureHandle create(std::string_view, std::size_t, std::size_t, std::span<const std::uint8_t>) override {
    return ++made;
  }
  void replace(media::TextureHandle, std::size_t, std::size_t, std::span<const std::uint8_t>) override {}
  void release(media::TextureHandle) override {}
  std::uint64_t made = 0;
};

// An absolute path on this system from a tail like "v/a.mp4".
inline fs::path abs_path(std::string_view tail) {
#ifdef _WIN32
  std::string s = "C:\\" + std::string(tail);
  for (char& c : s)
    if (c == '/') c = '\\';
  return platform::path_from_utf8(s);
#else
  return platform::path_from_utf8("/" + std::string(tail));
#endif
}

// A probed record for a canonical path.
inline media::MediaInfo media_at(const fs::path& canonical) {
  media::MediaInfo m;
  m.path = canonical;
  m.file_name = platform::path_to_utf8(canonical.filename());
  m.container = "MP4";
  m.duration_ms = 10'000;
  m.frame_rate = 25.0;
  m.width = 640;
  m.height = 360;
  return m;
}

struct AppOptions {
  bool tools = true;
  std::optional<std::string> settings_text;  // settings.json written before start
  bool avx2 = false;
  bool with_ipc = true;
  std::optional<launch::LaunchRequest> initial;
  std::vector<launch::LaunchRequest> queued_before_start;
  // A real pipe server in place of the bare queue, and pickers in place of the scripted ones.
  std::function<std::unique_ptr<launch::IpcServer>()> make_server;
  std::function<std::unique_ptr<platform::FileDialogs>()> make_dialogs;
  // The program's own import worker with these tools, in place of the fake one.
  std::optional<media::Tools> import_tools;

  AppOptions with_tools(bool v) const { auto o = *this; o.tools = v; return o; }
  AppOptions with_settings(std::optional<std::string> v) const { auto o = *this; o.settings_text = std::move(v); return o; }
  AppOptions with_avx2(bool v) const { auto o = *this; o.avx2 = v; return o; }
  AppOptions with_initial(launch::LaunchRequest r) const { auto o = *this; o.initial = std::move(r); return o; }
  AppOptions with_import_tools(media::Tools t) const { auto o = *this; o.import_tools = std::move(t); return o; }
  AppOptions with_queued(std::vector<launch::LaunchRequest> v) const { auto o = *this; o.queued_before_start = std::move(v); return o; }
};

class AppHarness {
 public:
  explicit AppHarness(AppOptions o = {}) : options_(std::move(o)) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is stored through the toolkit
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(1040, 700);

    if (options_.settings_text) velko::test::write_file(settings_dir() / "settings.json", *options_.settings_text);

    repaint_ = Repaint([c = repaints] { c->fetch_add(1); },
                       [c = repaints, asked = frames_asked_at, clk = clock](std::chrono::milliseconds after) {
                         c->fetch_add(1);
                         asked->push_back(clk->now() + after);
                       });
    CreationContext cc{window, repaint_};

    std::unique_ptr<launch::IpcServer> server;
    if (options_.make_server) {
      server = options_.make_server();
      ipc_shared = std::shared_ptr<launch::IpcShared>(std::shared_ptr<void>(), &server->shared());
    } else if (options_.with_ipc) {
      ipc_shared = std::make_shared<launch::IpcShared>();
      for (auto& r : options_.queued_before_start) EXPECT_TRUE(launch::push_launch_request(*ipc_shared, r));
      server = std::make_unique<launch::IpcServer>(ipc_shared);
    }

    AppDeps d;
    d.install_toolkit_resources = [] {};
    d.find_tools = [this]() -> std::optional<media::Tools> {
      if (!options_.tools) return std::nullopt;
      return media::Tools{abs_path("tools/ffmpeg"), abs_path("tools/ffprobe")};
    };
    d.settings_dir = [this]() -> Result<fs::path> { return settings_dir(); };
    if (options_.import_tools) {
      d.find_tools = [this] { return options_.import_tools; };
      d.start_import_worker = AppDeps::system().start_import_worker;
    } else {
      d.start_import_worker = [this](std::optional<media::Tools>, Repaint) {
        auto [batch_tx, batch_rx] = make_channel<media::ImportBatch>();
        auto [event_tx, event_rx] = make_channel<media::ImportEvent>();
        batches = std::move(batch_rx);
        events = std::move(event_tx);
        return std::make_unique<media::ImportWorker>(std::move(batch_tx), std::move(event_rx));
      };
    }
    d.start_encoder_probe = [this](media::Tools, Sender<media::EncoderSet> tx, Repaint) {
      ++probes_started;
      probe_tx = std::move(tx);
      return std::thread{};
    };
    d.cpu_has_avx2 = [this] { return options_.avx2; };
    d.load_google_client = [] { return std::shared_ptr<const youtube::GoogleClient>(); };
    d.file_dialogs = [this] {
      if (options_.make_dialogs) return options_.make_dialogs();
      auto r = std::make_unique<velko::test::ScriptedDialogs>();
      dialogs = r.get();
      return std::unique_ptr<platform::FileDialogs>(std::move(r));
    };
    d.shell_opener = [this] {
      auto r = std::make_unique<velko::test::RecordingShell>();
      shell = r.get();
      return std::unique_ptr<platform::ShellOpener>(std::move(r));
    };
    d.textures = textures;
    d.clock = clock;
    app = std::make_unique<App>(cc, std::move(server), options_.initial, std::move(d));
    if (app) repaints_at_start = repaints->load();
  }

  ~AppHarness() {
    app.reset();
    if (fonts_) ui::install_icon_loader(ui::TextureMaker{});
    ImGui::DestroyContext(ctx_);
  }

  const fs::path& settings_dir() const { return dir_.path(); }

  void frame() {
    Frame f{window, repaint_, {}};
    f.painted = false;
    clock->advance(kFrameTime);
    app->logic(f);
  }

  // A frame painted as the window paints it, without a renderer: the logic
  // and the views (again when the first pass is discarded), the draw lists,
  // and the App told the frame is on the screen.
  void painted_frame() {
    if (!fonts_) {
      ui::set_pixels_per_point(1.0f);
      ui::install_font_faces(ui::FontFaces{});
      ui::TextureMaker maker;
      maker.create = [](const unsigned char*, int, int) { return reinterpret_cast<ImTextureID>(std::intptr_t{1}); };
      maker.destroy = [](ImTextureID) {};
      ui::install_icon_loader(std::move(maker));
      fonts_ = true;
    }
    Frame f{window, repaint_, {}};
    clock->advance(kFrameTime);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    run_frame_passes(*app, f);
    ImGui::Render();
    app->presented();
  }

  // The next batch the App sent to the import worker, or nothing.
  std::optional<media::ImportBatch> sent() { return batches.try_recv(); }

  void probed(const fs::path& requested, const fs::path& canonical) {
    ASSERT_TRUE(events.send(media::ImportEvent{media::ImportEvent::Probed{media_at(canonical), requested}}));
  }
  void failed(const fs::path& requested, std::string message) {
    ASSERT_TRUE(events.send(media::ImportEvent{media::ImportEvent::Failed{requested, std::move(message)}}));
  }
  void batch_done() { ASSERT_TRUE(events.send(media::ImportEvent{media::ImportEvent::BatchDone{}})); }

  void hand_over(launch::LaunchKind kind, std::vector<fs::path> paths) {
    launch::LaunchRequest r;
    r.kind = kind;
    for (auto& p : paths) r.paths.push_back(p.native());
    ASSERT_TRUE(launch::push_launch_request(*ipc_shared, std::move(r)));
  }

  std::vector<std::string> log_texts() const {
    std::vector<std::string> out;
    for (const auto& e : app->log.entries) out.push_back(e.text);
    return out;
  }
  int log_count(const std::string& text) const {
    int n = 0;
    for (const auto& e : app->log.entries) n += e.text == text;
    return n;
  }

  // Time moves a display refresh per frame, logic alone or painted.
  static constexpr std::chrono::milliseconds kFrameTime{16};
  std::shared_ptr<velko::test::ManualClock> clock = std::make_shared<velko::test::ManualClock>();
  FakeWindow window;
  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
  // When the frames asked for later (a hold's end) are due, in the order asked.
  std::shared_ptr<std::vector<media::TimePoint>> frames_asked_at = std::make_shared<std::vector<media::TimePoint>>();
  int repaints_at_start = 0;
  std::shared_ptr<FakeTextures> textures = std::make_shared<FakeTextures>();
  std::shared_ptr<launch::IpcShared> ipc_shared;
  Receiver<media::ImportBatch> batches;
  Sender<media::ImportEvent> events;
  std::optional<Sender<media::EncoderSet>> probe_tx;
  int probes_started = 0;
  velko::test::ScriptedDialogs* dialogs = nullptr;
  velko::test::RecordingShell* shell = nullptr;
  std::unique_ptr<App> app;

 private:
  AppOptions options_;
  velko::test::TempDir dir_;
  ImGuiContext* ctx_ = nullptr;
  Repaint repaint_;
  bool fonts_ = false;
};

// Calls `step` until `done` holds; fails the test instead of hanging.
inline bool drive_until(const std::function<void()>& step, const std::function<bool()>& done,
                        std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace velko::app::test
