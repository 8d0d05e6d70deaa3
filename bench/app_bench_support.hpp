#pragma once
// What the App benchmarks share: an App with no window, no textures and no
// tools behind it, and export jobs that run until the benchmark ends.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <imgui.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "app/app.hpp"
#include "app/frame_loop.hpp"
#include "ui/widgets.hpp"

namespace velko::bench {

// Processor time of the calling thread in ms: on a shared machine the frames'
// own work, apart from the time the thread waited for a processor.
inline double thread_cpu_ms() {
#ifdef _WIN32
  FILETIME c, e, k, u;
  if (!GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u)) return 0;
  auto v = [](FILETIME f) { return static_cast<double>((static_cast<long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime); };
  return (v(k) + v(u)) / 1e4;  // 100 ns units
#else
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
#endif
}

class QuietWindow final : public app::MainWindow {
 public:
  std::optional<bool> maximized() const override { return false; }
  void minimize() override {}
  void set_maximized(bool) override {}
  void close() override {}
  void unminimise() override {}
  void bring_to_front() override {}
  void hide() override {}
  SDL_Window* native() const override { return nullptr; }
};

class NoTextures final : public media::TextureSink {
 public:
  media::TextureHandle create(std::string_view, std::size_t, std::size_t, std::span<const std::uint8_t>) override {
    return 1;
  }
  void replace(media::TextureHandle, std::size_t, std::size_t, std::span<const std::uint8_t>) override {}
  void release(media::TextureHandle) override {}
};

// The import worker's ends that the benchmark plays.
struct ImportEnds {
  Sender<media::ImportEvent> events;
  Receiver<media::ImportBatch> batches;
};

// Dependencies without threads, files or network: the tools are named but
// never run, and the encoders are all there.
inline app::AppDeps quiet_deps(const media::Tools& tools, const std::filesystem::path& settings, ImportEnds& ends) {
  app::AppDeps d;
  d.install_toolkit_resources = [] {};
  d.find_tools = [tools] { return std::optional<media::Tools>(tools); };
  d.settings_dir = [settings]() -> Result<std::filesystem::path> { return settings; };
  d.start_import_worker = [&ends](std::optional<media::Tools>, Repaint) {
    auto [btx, brx] = make_channel<media::ImportBatch>();
    auto [etx, erx] = make_channel<media::ImportEvent>();
    ends.batches = std::move(brx);
    ends.events = std::move(etx);
    return std::make_unique<media::ImportWorker>(std::move(btx), std::move(erx));
  };
  d.start_encoder_probe = [](media::Tools, Sender<media::EncoderSet> tx, Repaint) {
    tx.send(media::EncoderSet{true, true});
    return std::thread{};
  };
  d.cpu_has_avx2 = [] { return true; };
  d.load_google_client = [] { return std::shared_ptr<const youtube::GoogleClient>(); };
  d.textures = std::make_shared<NoTextures>();
  return d;
}

// What a benchmark's App is made from: a quiet window and repaint handle, the
// import worker's ends, and quiet dependencies that keep the settings in a
// folder of this name under the temporary folder.
struct QuietAppParts {
  explicit QuietAppParts(const char* settings_name)
      : settings(std::filesystem::temp_directory_path() / settings_name), deps(quiet_deps(tools, settings, ends)) {}
  QuietAppParts(const QuietAppParts&) = delete;
  QuietAppParts& operator=(const QuietAppParts&) = delete;

  QuietWindow window;
  Repaint repaint;
  app::CreationContext cc{window, repaint};
  ImportEnds ends;
  const media::Tools tools{"ffmpeg", "ffprobe"};
  const std::filesystem::path settings;
  app::AppDeps deps;  // moved into the App
};

// Two export jobs that show as running until this goes.
class RunningJobs {
 public:
  RunningJobs(app::App& a, const media::Tools& tools) {
    // The job threads may outlive this object by a moment: they share the state.
    a.export_queue.runner = [st = state_](exporting::ExportRequest, media::Tools, const exporting::CancelSender&,
                                          const exporting::CancelReceiver&, const exporting::StatusSink& sink) {
      exporting::publish_status(sink, exporting::JobStatus::Running{0.4f, exporting::RemainingTime{12, 0}});
      std::unique_lock lk(st->m);
      st->cv.wait(lk, [&] { return st->stop; });
      return exporting::JobOutcome::cancelled();
    };
    exporting::enqueue_export_job(a.export_queue, tools, "a.mp4", exporting::ExportRequest{});
    exporting::enqueue_export_job(a.export_queue, tools, "b.mp4", exporting::ExportRequest{});
  }
  ~RunningJobs() { release(); }
  void release() {
    {
      std::lock_guard lk(state_->m);
      state_->stop = true;
    }
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One headless frame of the App as the window paints it: logic and ui, again
// when the frame asks for its layout to be discarded, then the draw lists.
inline void headless_frame(app::App& a, app::Frame& frame) {
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  app::run_frame_passes(a, frame);
  ImGui::Render();
}

}  // namespace velko::bench
