#pragma once
// The main window with real clips in its library, for driving the editing dock,
// the player controls and the library panel with synthetic input. The suites
// built on it are named WholeWindow…: they run in the plain tree, alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "platform/os.hpp"
#include "support/app_window.hpp"
#include "support/gallery.hpp"
#include "support/support.hpp"
#include "support/ui_driver.hpp"

namespace velko::test {

// A two-second clip of 64 × 48 pixels at 10 frames a second, with a sound track.
inline std::filesystem::path make_sound_clip(const std::filesystem::path& dir, std::string_view name) {
  const std::filesystem::path out = dir / platform::path_from_utf8(name);
  std::string err;
  if (!run_ffmpeg({"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc=size=64x48:rate=10:duration=2", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libopenh264", "-pix_fmt", "yuv420p",
                   "-c:a", "aac", "-shortest", platform::path_to_utf8(out)},
                  &err))
    ADD_FAILURE() << "could not make " << name << ": " << err;
  return out;
}

// Time stands still: playback and delayed restarts never move the position, so
// what a test sees is decided by its own input alone.
class FrozenClock final : public media::Clock {
 public:
  media::TimePoint now() const override { return at_; }

 private:
  media::TimePoint at_ = std::chrono::steady_clock::now();
};

class DockWindow : public ::testing::Test {
 protected:
  void open(int width = 1040, int height = 700) {
    if (!ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
    app::AppDeps d = window_app_deps(settings_.path(), &dialogs_);
    d.clock = std::make_shared<FrozenClock>();
    // A sound device that plays nothing: what was heard never moves the
    // position either, however long the machine takes between two clicks.
    d.open_audio = [] { return Result<std::shared_ptr<media::AudioOutput>>(media::AudioOutput::detached()); };
    ui_ = std::make_unique<UiDriver>(std::move(d), std::nullopt, width, height);
    ASSERT_TRUE(ui_->ok()) << ui_->error();
  }
  void SetUp() override { open(); }
  void TearDown() override { ui_.reset(); }

  app::App& app() { return ui_->app(); }
  UiDriver& ui() { return *ui_; }

  // Drops the clips and waits until every one is in the library.
  void import(const std::vector<std::filesystem::path>& clips) {
    const std::size_t before = app().library.size();
    ui_->drop_files(clips);
    ASSERT_TRUE(ui_->frames_until([&] { return app().library.size() == before + clips.size(); }));
    settle();
  }
  // After a change that reaches the window without input (its size set, a
  // drop taken in): the frames the program paints on that wake-up fit the dock.
  void settle() {
    ui_->settle();
    ASSERT_FALSE(ui_->unsettled()) << ui_->describe();
  }
  ui::AccessNode node(std::string_view label) {
    auto n = ui_->find(label);
    if (!n) {
      ADD_FAILURE() << "no widget \"" << label << "\"; shown:\n" << ui_->describe();
      return {};
    }
    return *n;
  }
  // The widget that shows the keyboard focus, if any.
  std::string focused() const {
    for (const auto& n : ui_->nodes())
      if (n.focused) return n.label;
    return {};
  }
  // Presses Tab until the widget with this label shows the focus; false after
  // `limit` presses. Tab goes round the whole window: title bar, library and dock.
  bool tab_to(std::string_view label, int limit = 64) {
    for (int i = 0; i < limit; ++i) {
      if (focused() == label) return true;
      ui_->key(SDLK_TAB);
    }
    return focused() == label;
  }
  ui::SegmentList& list() { return app().segment_lists.at(*app().selected); }
  ui::Segment& segment() { return list().segments.at(list().selected); }
  // Saves the window as VELKO_SHOT_DIR/<name>.png when that variable is set.
  void shot(const std::string& name) {
    const char* dir = std::getenv("VELKO_SHOT_DIR");
    if (!dir || !*dir) return;
    EXPECT_TRUE(save_window_png(ui_->window(), std::string(dir) + "/" + name + ".png"));
  }

  TempDir settings_, media_;
  ScriptedDialogs* dialogs_ = nullptr;
  std::unique_ptr<UiDriver> ui_;
};

}  // namespace velko::test
