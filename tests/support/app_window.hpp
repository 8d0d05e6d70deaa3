#pragma once
// What the App tests give it in place of the desktop: pickers and a shell the
// test scripts, the workers of a whole-window test, and small clips to import.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/textures_gl.hpp"
#include "platform/dialogs.hpp"
#include "platform/shell.hpp"
#include "ui/workspace/segments.hpp"

namespace velko::test {

// Pickers that keep what they were asked and answer what the test set; by
// default the user cancels.
class ScriptedDialogs : public platform::FileDialogs {
 public:
  platform::DialogResult open_files(const platform::OpenFilesDialog& d) override;
  platform::DialogResult pick_folder(const platform::PickFolderDialog& d) override;

  platform::DialogResult next_files, next_folder;
  // Runs while a picker is open: the time the user spends in it.
  std::function<void()> while_open;
  std::vector<platform::OpenFilesDialog> files;
  std::vector<platform::PickFolderDialog> folders;
  int opened = 0;  // open_files calls
};

// A shell that keeps what it was asked to open; folders and files fail with
// `refusal` when one is set.
class RecordingShell : public platform::ShellOpener {
 public:
  Status open_folder(const std::filesystem::path& p) override;
  Status show_file(const std::filesystem::path& p) override;
  Status open_link(std::string_view link) override;

  std::vector<std::pair<std::string, std::filesystem::path>> calls;  // "folder" or "file", in order
  std::vector<std::string> links;
  std::optional<std::string> refusal;
};

// The window's OpenGL textures, with every pixel of each picture read here
// first. The driver reads the pictures in code the thread sanitizer does not
// see, and scripts/tsan.supp silences what it reports there; a picture handed
// from the decoder to the window without order is still reported through this
// read.
class ReadingTextures final : public media::TextureSink {
 public:
  media::TextureHandle create(std::string_view name, std::size_t width, std::size_t height,
                              std::span<const std::uint8_t> rgba) override;
  void replace(media::TextureHandle texture, std::size_t width, std::size_t height,
               std::span<const std::uint8_t> rgba) override;
  void release(media::TextureHandle texture) override;

 private:
  void read_all(std::span<const std::uint8_t> rgba);
  app::GlTextureSink gl_;
  std::uint64_t sum_ = 0;  // kept, so that the reads are not left out
};

// A clock that moves only when told, for what the App decides by time.
class ManualClock final : public media::Clock {
 public:
  media::TimePoint now() const override { return media::TimePoint{} + std::chrono::nanoseconds(at_.load()); }
  void advance(std::chrono::nanoseconds span) { at_ += span.count(); }

 private:
  std::atomic<std::int64_t> at_{1'000'000'000};
};

// The whole-window driver's loop clock, as the App reads it: it moves a
// display refresh per painted frame and by UiDriver::wait, in every driver.
std::shared_ptr<ManualClock> loop_clock();

// The App's workers for a whole-window test: the system's, but with the test
// ffmpeg and ffprobe, settings kept in `settings`, no Google client, no AVX2,
// drops arriving as SDL events, the textures above, and the pickers and shell
// above; each App made points `*dialogs` and `*shell` (when given) at its own.
app::AppDeps window_app_deps(const std::filesystem::path& settings, ScriptedDialogs** dialogs = nullptr,
                             RecordingShell** shell = nullptr);

inline constexpr const char* kSmallClip = "testsrc=size=64x48:rate=10:duration=1";

// A clip made by ffmpeg from a lavfi video source, H.264 with a key frame every
// twelve frames; by default one second of 64 × 48 pixels.
std::filesystem::path make_clip(const std::filesystem::path& dir, std::string_view name,
                                const std::string& source = kSmallClip);

inline ui::Segment seg(std::uint64_t start, std::optional<std::uint64_t> end) {
  ui::Segment s;
  s.start_ms = start;
  s.end_ms = end;
  return s;
}

}  // namespace velko::test
