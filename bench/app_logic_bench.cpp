// Times App::logic on a quiet frame: a library of 1,000 videos and two export
// jobs running, no window. Prints the median and other quantiles per call.
//   velko_app_logic_bench [ITEMS] [CALLS]
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "platform/os.hpp"

namespace {

using namespace velko;
namespace fs = std::filesystem;

class QuietWindow final : public app::MainWindow {
 public:
  std::optional<bool> maximized() const override { return false; }
  void minimize() override {}
  void set_maximized(bool) override {}
  void close() override {}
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

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 20000;

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().LogFilename = nullptr;

  QuietWindow window;
  Repaint repaint;
  app::CreationContext cc{window, repaint};
  Sender<media::ImportEvent> events;
  Receiver<media::ImportBatch> batches;
  const fs::path settings = fs::temp_directory_path() / "velko-logic-bench";
  const media::Tools tools{"ffmpeg", "ffprobe"};

  app::AppDeps d;
  d.install_toolkit_resources = [] {};
  d.find_tools = [&] { return std::optional<media::Tools>(tools); };
  d.settings_dir = [&]() -> Result<fs::path> { return settings; };
  d.start_import_worker = [&](std::optional<media::Tools>, Repaint) {
    auto [btx, brx] = make_channel<media::ImportBatch>();
    auto [etx, erx] = make_channel<media::ImportEvent>();
    batches = std::move(brx);
    events = std::move(etx);
    return app::ImportLink{std::move(btx), std::move(erx), std::thread{}};
  };
  d.start_encoder_probe = [](media::Tools, Sender<media::EncoderSet> tx, Repaint) {
    tx.send(media::EncoderSet{true, true});
    return std::thread{};
  };
  d.cpu_has_avx2 = [] { return true; };
  d.load_google_client = [] { return std::shared_ptr<const youtube::GoogleClient>(); };
  d.textures = std::make_shared<NoTextures>();
  auto launch_shared = std::make_shared<launch::IpcShared>();
  app::App a(cc, std::make_unique<launch::IpcServer>(launch_shared), std::nullopt, std::move(d));

  // The library, imported as one batch of relative paths (nothing is written).
  std::vector<fs::path> paths;
  for (int i = 0; i < items; ++i) paths.push_back(platform::path_from_utf8("videos/clip-" + std::to_string(i) + ".mp4"));
  a.queue_import(paths, false);
  for (const auto& p : paths) {
    media::MediaInfo m;
    m.path = p;
    m.file_name = platform::path_to_utf8(p.filename());
    m.duration_ms = 60'000;
    m.width = 1280;
    m.height = 720;
    events.send(media::ImportEvent{media::ImportEvent::Probed{std::move(m), p}});
  }
  events.send(media::ImportEvent{media::ImportEvent::BatchDone{}});

  // Two jobs that run until the end.
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  a.export_queue.runner = [&](exporting::ExportRequest, media::Tools, const exporting::CancelSender&,
                              const exporting::CancelReceiver&, const exporting::StatusSink& sink) {
    exporting::publish_status(sink, exporting::JobStatus::Running{0.4f, exporting::RemainingTime{12, 0}});
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return stop; });
    return exporting::JobOutcome::cancelled();
  };
  exporting::enqueue_export_job(a.export_queue, tools, "a.mp4", exporting::ExportRequest{});
  exporting::enqueue_export_job(a.export_queue, tools, "b.mp4", exporting::ExportRequest{});

  app::Frame frame{window, repaint, {}};
  frame.painted = false;
  a.logic(frame);  // takes the imports in
  if (a.library.size() != static_cast<std::size_t>(items)) {
    std::fprintf(stderr, "library holds %zu items\n", a.library.size());
    return 1;
  }

  std::vector<double> ns;
  ns.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    a.logic(frame);
    const auto t1 = std::chrono::steady_clock::now();
    ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  std::sort(ns.begin(), ns.end());
  auto q = [&](double f) { return ns[static_cast<std::size_t>(f * static_cast<double>(ns.size() - 1))] / 1000.0; };
  std::printf("App::logic, %d items, 2 running jobs, %d calls: median %.2f us, p90 %.2f us, p99 %.2f us, max %.2f us\n",
              items, calls, q(0.5), q(0.9), q(0.99), q(1.0));

  {
    std::lock_guard lk(m);
    stop = true;
  }
  cv.notify_all();
  a.on_exit();
  return 0;
}
