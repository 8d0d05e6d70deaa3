// The whole main window in a real window with the real import worker and
// ffmpeg: files dropped on it, rows selected and removed, the export window
// opened and closed, driven by synthetic input and found through the widgets'
// accessible descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/app.hpp"
#include "app/native_window.hpp"
#include "platform/os.hpp"
#include "platform/window_frame.hpp"
#include "support/support.hpp"
#include "support/ui_driver.hpp"

namespace velko::app {
namespace {

namespace fs = std::filesystem;
using velko::test::UiDriver;

class RecordingDialogs : public platform::FileDialogs {
 public:
  platform::DialogResult open_files(const platform::OpenFilesDialog&) override { return {}; }
  platform::DialogResult pick_folder(const platform::PickFolderDialog& d) override {
    folders.push_back(d);
    return {};
  }
  std::vector<platform::PickFolderDialog> folders;
};

class NullShell : public platform::ShellOpener {
 public:
  Status open_folder(const fs::path&) override { return {}; }
  Status show_file(const fs::path&) override { return {}; }
  Status open_link(std::string_view) override { return {}; }
};

// A one-second clip of 64 × 48 pixels.
fs::path make_clip(const fs::path& dir, std::string_view name) {
  const fs::path out = dir / platform::path_from_utf8(name);
  std::string err;
  if (!velko::test::run_ffmpeg({"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libopenh264", "-pix_fmt", "yuv420p",
                                platform::path_to_utf8(out)},
                               &err))
    ADD_FAILURE() << "could not make " << name << ": " << err;
  return out;
}

ui::Segment seg(std::uint64_t start, std::optional<std::uint64_t> end) {
  ui::Segment s;
  s.start_ms = start;
  s.end_ms = end;
  return s;
}

class AppWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
    AppDeps d = AppDeps::system();
    d.find_tools = [] { return std::optional<media::Tools>(media::Tools{velko::test::ffmpeg_exe(), velko::test::ffprobe_exe()}); };
    d.settings_dir = [this]() -> Result<fs::path> { return settings_.path(); };
    d.load_google_client = [] { return std::shared_ptr<const youtube::GoogleClient>(); };
    d.cpu_has_avx2 = [] { return false; };
    d.file_dialogs = [this] {
      auto r = std::make_unique<RecordingDialogs>();
      dialogs_ = r.get();
      return std::unique_ptr<platform::FileDialogs>(std::move(r));
    };
    d.shell_opener = [] { return std::unique_ptr<platform::ShellOpener>(std::make_unique<NullShell>()); };
    d.install_drop_target = nullptr;  // drops arrive as SDL events
    ui_ = std::make_unique<UiDriver>(std::move(d));
    ASSERT_TRUE(ui_->ok()) << ui_->error();
    ui_->frames(3);
  }
  void TearDown() override { ui_.reset(); }

  App& app() { return ui_->app(); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& m : app().library) out.push_back(m.file_name);
    return out;
  }
  // Drops the clips and waits until every one is in the library.
  void import(const std::vector<fs::path>& clips) {
    const std::size_t before = app().library.size();
    ui_->drop_files(clips);
    ASSERT_TRUE(ui_->frames_until([&] { return app().library.size() == before + clips.size(); }))
        << "imported: " << ::testing::PrintToString(names());
    ui_->frames(3);
  }

  velko::test::TempDir settings_, media_;
  RecordingDialogs* dialogs_ = nullptr;
  std::unique_ptr<UiDriver> ui_;
};

TEST_F(AppWindow, DroppedFilesAreImportedAndRowsAreSelectedAndRemoved) {
  const std::vector<fs::path> clips = {make_clip(media_.path(), "клип один.mp4"),
                                       make_clip(media_.path(), "«Интервью» 2.mp4"), make_clip(media_.path(), "c.mp4")};
  import(clips);
  EXPECT_EQ(names(), (std::vector<std::string>{"клип один.mp4", "«Интервью» 2.mp4", "c.mp4"}));
  ASSERT_EQ(app().selected, std::optional<std::size_t>(0)) << "the first import is selected";
  // Every row is shown under its file name, the selected one as such.
  for (const auto& name : names()) ASSERT_TRUE(ui_->find(name, ui::AccessRole::Button)) << name << "\n" << ui_->describe();
  EXPECT_EQ(ui_->find("клип один.mp4")->selected, std::optional<bool>(true));

  ASSERT_TRUE(ui_->click("«Интервью» 2.mp4"));
  EXPECT_EQ(app().selected, std::optional<std::size_t>(1));
  ui_->frames(2);
  EXPECT_EQ(ui_->find("«Интервью» 2.mp4")->selected, std::optional<bool>(true));

  // Removing a row before the selected one keeps the same video selected.
  ASSERT_TRUE(ui_->click("Убрать «клип один.mp4» из списка")) << ui_->describe();
  EXPECT_EQ(names(), (std::vector<std::string>{"«Интервью» 2.mp4", "c.mp4"}));
  EXPECT_EQ(app().selected, std::optional<std::size_t>(0));
  EXPECT_EQ(app().library[0].file_name, "«Интервью» 2.mp4");
  ui_->frames(2);
  EXPECT_FALSE(ui_->has("клип один.mp4"));

  // Removing the selected last one selects the new last one.
  ASSERT_TRUE(ui_->click("c.mp4"));
  ASSERT_TRUE(ui_->click("Убрать «c.mp4» из списка"));
  EXPECT_EQ(app().selected, std::optional<std::size_t>(0));
  ASSERT_TRUE(ui_->click("Убрать ««Интервью» 2.mp4» из списка"));
  EXPECT_TRUE(app().library.empty());
  EXPECT_EQ(app().selected, std::nullopt);
  ui_->frames(2);
  EXPECT_TRUE(ui_->has("Выбрать видео")) << ui_->describe();

  // The same file dropped again comes back once.
  import({clips[2]});
  EXPECT_EQ(names(), std::vector<std::string>{"c.mp4"});
}

TEST_F(AppWindow, TheExportWindowClosesOnTheBackdropAndOnEscapeAndBlocksTheMainWindow) {
  import({make_clip(media_.path(), "a b.mp4")});
  ASSERT_TRUE(app().selected);

  const auto open_export = [&] {
    ASSERT_TRUE(ui_->click("Экспортировать")) << ui_->describe();
    ASSERT_TRUE(app().export_window_open);
    ui_->frames(3);
    ASSERT_TRUE(ui_->has("Закрыть окно")) << "the export window is drawn\n" << ui_->describe();
  };

  open_export();
  // While it is open: a drop is not taken, the window-open flag is published,
  // and a click on the title bar reaches only the backdrop, which closes the window.
  ui_->drop_files({make_clip(media_.path(), "другой.mp4")});
  EXPECT_TRUE(app().import_batches.empty()) << "a file dropped behind the export window was sent to the import";
  EXPECT_TRUE(platform::blocking_window_open());
  ASSERT_TRUE(ui_->click("Журнал"));
  EXPECT_FALSE(app().log_window_open);
  EXPECT_FALSE(app().export_window_open);
  ui_->frames(2);
  EXPECT_FALSE(ui_->has("Закрыть окно"));
  EXPECT_FALSE(platform::blocking_window_open());
  EXPECT_EQ(app().library.size(), 1u);

  // A click on the backdrop beside the window closes it.
  open_export();
  ui_->click_at(ImVec2(230, 690));
  EXPECT_FALSE(app().export_window_open);

  // Escape closes it too; a message left from before is gone when it opens again.
  app().export_message = "Проверьте начало и конец каждого отрезка.";
  open_export();
  EXPECT_EQ(app().export_message, std::nullopt);
  ui_->key(SDLK_ESCAPE);
  EXPECT_FALSE(app().export_window_open);

  // A click inside the window leaves it open; its close button closes it.
  open_export();
  const auto close = ui_->find("Закрыть окно");
  ASSERT_TRUE(close);
  ui_->click_at(ImVec2(close->max.x - 4, close->min.y - 8));
  EXPECT_TRUE(app().export_window_open);
  ASSERT_TRUE(ui_->click("Закрыть окно"));
  EXPECT_FALSE(app().export_window_open);

  // Now the title bar reacts again and drops are taken.
  ASSERT_TRUE(ui_->click("Журнал"));
  EXPECT_TRUE(app().log_window_open);
}

TEST_F(AppWindow, TheFolderPickerBelongsToTheMainWindow) {
  import({make_clip(media_.path(), "a.mp4")});
  app().run_export_action(ui::export_action::PickOutputFolder{});
  ASSERT_TRUE(dialogs_);
  ASSERT_EQ(dialogs_->folders.size(), 1u);
  EXPECT_EQ(dialogs_->folders[0].owner, native_window_handle(ui_->window()));
  EXPECT_NE(dialogs_->folders[0].owner, 0u);
  EXPECT_EQ(dialogs_->folders[0].start_folder, std::optional<fs::path>(app().library[0].path.parent_path()));
}

// The window with several videos, held open for a screenshot (not run by default):
//   velko_app_tests --gtest_also_run_disabled_tests --gtest_filter=AppWindow.DISABLED_Shot
// VELKO_SHOT_THEME=light switches the theme; VELKO_SHOT_SECONDS (default 6) it stays.
TEST_F(AppWindow, DISABLED_Shot) {
  import({make_clip(media_.path(), "Отпуск на море 2024.mp4"), make_clip(media_.path(), "clip with spaces.mp4"),
          make_clip(media_.path(), "«Интервью» с гостем — часть 2.mp4"),
          make_clip(media_.path(), "очень длинное название видео, которое не помещается в строку.mp4")});
  ASSERT_TRUE(ui_->click("clip with spaces.mp4"));
  app().segment_lists[1].segments = {seg(0, 300), seg(500, std::nullopt)};
  app().notices.push_back("Проводник не открыл папку результата. Код оболочки Windows 2.");
  const char* theme = std::getenv("VELKO_SHOT_THEME");
  if (theme && std::string(theme) == "light") {
    ASSERT_TRUE(ui_->click("Светлая тема"));
  }
  const char* what = std::getenv("VELKO_SHOT_WINDOW");
  if (what && std::string(what) == "export") {
    ASSERT_TRUE(ui_->click("Экспортировать"));
  }
  const char* secs = std::getenv("VELKO_SHOT_SECONDS");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs ? std::atoi(secs) : 6);
  ui_->move_to(ImVec2(1000, 650));
  while (std::chrono::steady_clock::now() < end) {
    ui_->frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

}  // namespace
}  // namespace velko::app
