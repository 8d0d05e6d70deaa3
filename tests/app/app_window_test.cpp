// The whole main window in a real window with the real import worker and
// ffmpeg: files dropped on it, rows selected and removed, the export window
// opened and closed, driven by synthetic input and found through the widgets'
// accessible descriptions.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "app/app.hpp"
#include "app/native_window.hpp"
#include "app/window.hpp"
#include "launch/ipc.hpp"
#include "platform/os.hpp"
#include "platform/path_compare.hpp"
#include "platform/window_frame.hpp"
#include "hand_over_window.hpp"
#include "support/app_window.hpp"
#include "support/support.hpp"
#include "support/ui_driver.hpp"
#include "ui/icons.hpp"
#include "window_icon_probe.hpp"

namespace velko::app {
namespace {

namespace fs = std::filesystem;
using velko::test::make_clip;
using velko::test::seg;
using velko::test::UiDriver;
using test::HandOverWindow;
using test::join_of;

// A drop target whose hovering files the test sets, waking the window as the
// system's target does.
class FakeDropTarget : public platform::DropTarget {
 public:
  std::optional<std::vector<fs::path>> hovered() const override { return hovering; }
  std::vector<fs::path> take_dropped() override { return {}; }
  void set_accepting(bool on) override { accepting = on; }
  bool reports_hover() const override { return true; }

  std::optional<std::vector<fs::path>> hovering;
  bool accepting = true;
  std::function<void()> changed;
};

class AppWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
    AppDeps d = velko::test::window_app_deps(settings_.path(), &dialogs_, &shell_);
    if (with_drop_target_)
      d.install_drop_target = [this](platform::NativeWindow, std::function<void()> changed) {
        auto t = std::make_unique<FakeDropTarget>();
        drop_ = t.get();
        drop_->changed = std::move(changed);
        return Result<std::unique_ptr<platform::DropTarget>>(std::move(t));
      };
    ui_ = std::make_unique<UiDriver>(std::move(d));
    ASSERT_TRUE(ui_->ok()) << ui_->error();
    ui_->settle();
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
    ui_->settle();
  }

  velko::test::TempDir settings_, media_;
  velko::test::ScriptedDialogs* dialogs_ = nullptr;
  velko::test::RecordingShell* shell_ = nullptr;
  std::unique_ptr<UiDriver> ui_;
  bool with_drop_target_ = false;
  FakeDropTarget* drop_ = nullptr;
};

class AppWindowDrag : public AppWindow {
 protected:
  AppWindowDrag() { with_drop_target_ = true; }
};

// Files dragged over the window raise the card with every name, wrapped rather
// than cut; it goes when the drag leaves, and never covers a blocking window.
TEST_F(AppWindowDrag, FilesDraggedOverTheWindowShowTheDropCard) {
  ASSERT_TRUE(drop_) << "the window installed no drop target";
  const std::string long_name = "очень длинное название видео, которое не помещается в одну строку карточки.mp4";
  drop_->hovering = std::vector<fs::path>{platform::path_from_utf8("/v/a.mp4"), fs::path{},
                                          platform::path_from_utf8("/v/" + long_name),
                                          platform::path_from_utf8("/v/c.mkv"), platform::path_from_utf8("/v/d.avi")};
  drop_->changed();
  ui_->settle();
  ASSERT_TRUE(ui_->has("Отпустите файлы для импорта")) << ui_->describe();
  EXPECT_TRUE(ui_->has("a.mp4, " + long_name + ", c.mkv, и ещё 1")) << ui_->describe();
  const auto title = ui_->find("Отпустите файлы для импорта");
  // The card is centred in the 1040 × 700 window: 448 × 160 points.
  EXPECT_GT(title->min.x, 296.0f);
  EXPECT_LT(title->max.x, 744.0f);
  EXPECT_GT(title->min.y, 270.0f);
  EXPECT_LT(title->max.y, 430.0f);

  drop_->hovering.reset();
  drop_->changed();
  ui_->settle();
  EXPECT_FALSE(ui_->has("Отпустите файлы для импорта"));

  // Only files without a path: nothing to show.
  drop_->hovering = std::vector<fs::path>{fs::path{}};
  drop_->changed();
  ui_->settle();
  EXPECT_FALSE(ui_->has("Отпустите файлы для импорта"));
}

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
  EXPECT_FALSE(ui_->unsettled()) << "the editing dock is not fitted to its contents";
  EXPECT_EQ(ui_->find("«Интервью» 2.mp4")->selected, std::optional<bool>(true));

  // Removing a row before the selected one keeps the same video selected.
  ASSERT_TRUE(ui_->click("Убрать «клип один.mp4» из списка")) << ui_->describe();
  EXPECT_EQ(names(), (std::vector<std::string>{"«Интервью» 2.mp4", "c.mp4"}));
  EXPECT_EQ(app().selected, std::optional<std::size_t>(0));
  EXPECT_EQ(app().library[0].file_name, "«Интервью» 2.mp4");
  EXPECT_FALSE(ui_->has("клип один.mp4"));

  // Removing the selected last one selects the new last one.
  ASSERT_TRUE(ui_->click("c.mp4"));
  ASSERT_TRUE(ui_->click("Убрать «c.mp4» из списка"));
  EXPECT_EQ(app().selected, std::optional<std::size_t>(0));
  ASSERT_TRUE(ui_->click("Убрать ««Интервью» 2.mp4» из списка"));
  EXPECT_TRUE(app().library.empty());
  EXPECT_EQ(app().selected, std::nullopt);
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

// The Join list edited with its own buttons. After every change the window
// settles by itself: the next click, aimed at what the last painted frame
// showed, lands on that control without a pointer move in between.
TEST_F(AppWindow, TheJoinListsButtonsEditItAndTheNextClickHitsTheControlShown) {
  import({make_clip(media_.path(), "a.mp4"), make_clip(media_.path(), "b.mp4"), make_clip(media_.path(), "c.mp4")});
  const auto join_names = [&] {
    std::vector<std::string> out;
    for (const auto& p : app().join_list.paths) out.push_back(platform::path_to_utf8(p.filename()));
    return out;
  };
  constexpr std::string_view kRemove = "Убрать из склейки; видео останется в библиотеке";
  ASSERT_TRUE(ui_->click("Экспортировать")) << ui_->describe();
  // The backdrop behind the blocking window has faded in fully.
  EXPECT_EQ(GImGui->DimBgRatio, 1.0f);
  ASSERT_TRUE(ui_->click("Склейка")) << ui_->describe();
  ASSERT_EQ(app().export_mode, ui::ExportMode::Join);
  ASSERT_EQ(join_names(), (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
  ASSERT_EQ(ui_->find_all(kRemove).size(), 3u) << ui_->describe();

  // Remove the middle row: the rows below and the controls under the list move up at once.
  ui_->click_at(ui_->centre_of(kRemove, 1));
  ASSERT_EQ(join_names(), (std::vector<std::string>{"a.mp4", "c.mp4"}));
  ASSERT_EQ(ui_->find_all(kRemove).size(), 2u) << ui_->describe();
  ASSERT_TRUE(ui_->click("H.264")) << ui_->describe();
  EXPECT_EQ(app().join_list.settings.codec, exporting::CodecChoice::H264) << "the click after the removal missed";

  // The videos left out: their header opens, and "Вернуть в склейку" brings b back at the end.
  ASSERT_TRUE(ui_->click("Не в списке · 1")) << ui_->describe();
  EXPECT_EQ(ui_->find("Не в списке · 1")->selected, std::optional<bool>(true));
  ASSERT_TRUE(ui_->click("Вернуть в склейку")) << ui_->describe();
  ASSERT_EQ(join_names(), (std::vector<std::string>{"a.mp4", "c.mp4", "b.mp4"}));
  // The row brought back is shown at once, and what is below it has moved down.
  ASSERT_EQ(ui_->find_all(kRemove).size(), 3u) << ui_->describe();
  EXPECT_FALSE(ui_->has("Вернуть в склейку"));
  ASSERT_TRUE(ui_->click("Копирование")) << ui_->describe();
  EXPECT_EQ(app().join_list.settings.codec, exporting::CodecChoice::Copy) << "the click after the return missed";

  // Row moves: the first row down, then the (new) last row up.
  ASSERT_TRUE(ui_->click("Переместить ниже"));
  EXPECT_EQ(join_names(), (std::vector<std::string>{"c.mp4", "a.mp4", "b.mp4"}));
  ui_->click_at(ui_->centre_of("Переместить выше", -1));
  EXPECT_EQ(join_names(), (std::vector<std::string>{"c.mp4", "b.mp4", "a.mp4"}));
  // "Добавить видео" asks for files through the dialog.
  ASSERT_TRUE(ui_->click("Добавить видео"));
  ASSERT_TRUE(dialogs_);
  EXPECT_EQ(dialogs_->opened, 1);
  EXPECT_TRUE(app().export_window_open);
}

// A video brought back with "Вернуть в склейку" joins the end of the order,
// below what the list's scroll area shows: the list scrolls it into view, so
// its row takes the next click.
TEST_F(AppWindow, AVideoBroughtBackToTheJoinIsScrolledIntoView) {
  import({make_clip(media_.path(), "a.mp4"), make_clip(media_.path(), "b.mp4"), make_clip(media_.path(), "c.mp4"),
          make_clip(media_.path(), "d.mp4")});
  constexpr std::string_view kRemove = "Убрать из склейки; видео останется в библиотеке";
  ASSERT_TRUE(ui_->click("Экспортировать")) << ui_->describe();
  ASSERT_TRUE(ui_->click("Склейка")) << ui_->describe();
  ASSERT_EQ(app().join_list.paths.size(), 4u);
  ui_->click_at(ui_->centre_of(kRemove, 1));
  ASSERT_EQ(app().join_list.paths.size(), 3u);
  ASSERT_TRUE(ui_->click("Не в списке · 1")) << ui_->describe();
  ASSERT_TRUE(ui_->click("Вернуть в склейку")) << ui_->describe();
  ASSERT_EQ(app().join_list.paths.size(), 4u);
  EXPECT_EQ(app().join_list.paths.back().filename(), "b.mp4");

  // The row brought back is the one on screen at the end of the list: its
  // remove button takes the click.
  const auto rows = ui_->find_all(kRemove);
  ASSERT_EQ(rows.size(), 4u) << ui_->describe();
  ui_->click_at(velko::test::centre(rows.back()));
  ASSERT_EQ(app().join_list.paths.size(), 3u) << "the click missed the row brought back";
  for (const auto& p : app().join_list.paths) EXPECT_NE(p.filename(), "b.mp4");
}

// A Join of hundreds of videos: the window draws only the rows in view and
// keys no path while idle; the list scrolls through to the last row, and a
// video brought back while the top is shown is scrolled into view at the end.
TEST_F(AppWindow, ALongJoinListDrawsTheRowsInViewAndScrollsThroughThem) {
  import({make_clip(media_.path(), "a.mp4")});
  constexpr std::size_t n = 400;
  // Records of files the window only lists: no need to make them.
  ui::PathList paths = {app().library.front().path};
  for (std::size_t i = 0; i < n; ++i) {
    media::MediaInfo m = app().library.front();
    m.file_name = "v" + std::to_string(i) + ".mp4";
    m.path = media_.path() / m.file_name;
    paths.push_back(m.path);
    app().library.push_back(std::move(m));
    app().segment_lists.emplace_back();
  }
  ui_->settle();
  constexpr std::string_view kRemove = "Убрать из склейки; видео останется в библиотеке";
  ASSERT_TRUE(ui_->click("Экспортировать")) << ui_->describe();
  ASSERT_TRUE(ui_->click("Склейка")) << ui_->describe();
  ASSERT_EQ(app().join_list.paths, paths);
  const auto shown = ui_->find_all(kRemove);
  ASSERT_FALSE(shown.empty()) << ui_->describe();
  EXPECT_LE(shown.size(), 6u) << "rows drawn";
  const std::uint64_t before = platform::path_operations_on_this_thread();
  for (int f = 0; f < 3; ++f) ui_->frame();
  EXPECT_LT(platform::path_operations_on_this_thread() - before, 10u) << "paths keyed by idle frames";

  // The rows end with the last video, whose "Переместить ниже" is off.
  const ImVec2 over = velko::test::centre(shown.front());
  auto last_row_shown = [&] {
    const auto down = ui_->find_all("Переместить ниже");
    return !down.empty() && !down.back().enabled;
  };
  for (int k = 0; k < 400 && !last_row_shown(); ++k) ui_->wheel(over, -5);
  ASSERT_TRUE(last_row_shown()) << ui_->describe();
  EXPECT_LE(ui_->find_all(kRemove).size(), 6u) << "rows drawn";
  ui_->click_at(velko::test::centre(ui_->find_all(kRemove).back()));
  ASSERT_EQ(app().join_list.paths.size(), n);
  EXPECT_EQ(app().join_list.paths.back(), paths[n - 1]) << "the click missed the last row";

  // Back at the top, the first row is the first video.
  auto first_row_shown = [&] {
    const auto up = ui_->find_all("Переместить выше");
    return !up.empty() && !up.front().enabled;
  };
  for (int k = 0; k < 400 && !first_row_shown(); ++k) ui_->wheel(over, 5);
  ASSERT_TRUE(first_row_shown()) << ui_->describe();

  // The video left out comes back at the end, which the list scrolls to: the
  // last remove button shown is its row's.
  ASSERT_TRUE(ui_->click("Не в списке · 1")) << ui_->describe();
  ASSERT_TRUE(ui_->click("Вернуть в склейку")) << ui_->describe();
  ASSERT_EQ(app().join_list.paths.size(), n + 1);
  ASSERT_EQ(app().join_list.paths.back(), paths[n]);
  ASSERT_TRUE(last_row_shown()) << ui_->describe();
  ui_->click_at(velko::test::centre(ui_->find_all(kRemove).back()));
  ASSERT_EQ(app().join_list.paths.size(), n);
  EXPECT_EQ(app().join_list.paths.back(), paths[n - 1]) << "the click missed the row brought back";
}

// A Join handed over by a second start with more paths than the window takes
// in per frame: the window keeps painting while the list is taken in, with
// no input and no wake-up from outside, and then opens the Join window with
// the whole list.
TEST(AppWindowHandOver, ALongJoinOpensWithTheWholeListAfterTheFramesThatTakeItIn) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  HandOverWindow w;
  UiDriver& ui = *w.ui;
  App* app = w.app;
  ASSERT_TRUE(ui.ok()) << ui.error();
  ui.settle();

  constexpr std::size_t n = 2 * ui::JoinView::kSlice + 3;
  ASSERT_TRUE(launch::push_launch_request(*w.shared, join_of(w.media.path(), n)));
  // The frames that take the list in come of the window's own asking. Once
  // every file is answered, the import line stays through the frames
  // that take the list in, and the window then opens in place of it.
  const std::string all_in = ": " + std::to_string(n) + " из " + std::to_string(n);
  bool part_shown = false;
  std::size_t taking_in_frames = 0, silent_frames = 0;
  ASSERT_TRUE(ui.frames_until([&] {
    w.answer_all();
    if (ui.find_containing("Источники ·") && !(app->export_window_open && app->join_view.ready())) part_shown = true;
    if (app->export_window_open) return true;
    if (app->library.size() == n && !app->explorer_action && app->import_batches.empty()) {
      ++taking_in_frames;
      const auto line = ui.find_containing("Импорт видео");
      if (!line || line->label.find(all_in) == std::string::npos) ++silent_frames;
    }
    return false;
  }, std::chrono::seconds(120)));
  EXPECT_FALSE(part_shown) << "the Join window showed before its list was taken in";
  EXPECT_GE(taking_in_frames, 1u) << "the list was taken in within the frame the last answer came";
  EXPECT_EQ(silent_frames, 0u) << "frames without the import line while the list was taken in";
  EXPECT_FALSE(ui.find_containing("Импорт видео")) << "the import line outlived the opening";
  EXPECT_TRUE(app->join_view.ready());
  EXPECT_TRUE(app->export_window_open);
  const std::string whole = ui::join_sources_title(n, n);
  EXPECT_TRUE(ui.has(whole)) << ui.describe();
  EXPECT_TRUE(ui.has("Склеить")) << ui.describe();
  EXPECT_EQ(app->join_list.paths.size(), n);
}

// What the import bar shows read in, and answered, in the last frame (0 to 1).
std::optional<double> read_fraction(const UiDriver& ui) {
  const auto n = ui.find("Чтение списка для импорта");
  return n && n->value ? n->value : std::nullopt;
}
std::optional<double> done_fraction(const UiDriver& ui) {
  const auto n = ui.find("Ход импорта");
  return n && n->value ? n->value : std::nullopt;
}

// The import line's "{done} из {queued}" in the last frame, when it is on the screen.
std::optional<std::pair<std::uint64_t, std::uint64_t>> import_line(const UiDriver& ui) {
  const auto n = ui.find_containing("Импорт видео: ");
  if (!n || !ui.drawn("velko-status-blocks")) return std::nullopt;
  // Parsed by hand: the C library of Windows does not match the format's Cyrillic.
  const std::string_view rest = std::string_view(n->label).substr(std::string_view("Импорт видео: ").size());
  const std::string_view sep = " из ";
  const std::size_t at = rest.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t done = 0, queued = 0;
  const auto number = [](std::string_view text, std::uint64_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end != text.data();
  };
  if (!number(rest.substr(0, at), done) || !number(rest.substr(at + sep.size()), queued)) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(done, queued);
}

// A hint (tooltip) was shown in the last frame.
bool tooltip_shown() {
  for (const ImGuiWindow* w : GImGui->Windows)
    if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active && !w->Hidden) return true;
  return false;
}

void push_quit() {
  SDL_Event ev{};
  ev.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
}

// A user who keeps closing the window once a second start was told its
// request is carried out: a close before every frame from the import's last
// answer on is refused until what came of it (the Join window with the whole
// list, the video, the file's failure) has been on the screen for a second;
// the close after that closes the window. At the sizes users have.
TEST(AppWindowHandOver, ACloseInEveryFrameWaitsForAFrameOnTheScreenThatShowsTheHandOver) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  enum class Shows { JoinWindow, Video, Failure };
  struct Case {
    const char* name;
    launch::LaunchKind kind;
    std::size_t paths;
    Shows shows;
    int width, height;
    bool video_selected = false;  // one of the user's is selected already
    const char* rest_on = nullptr;  // a control of it the pointer rests on once it shows, showing its hint
  };
  const Case cases[] = {
      {"a Join longer than a frame keys", launch::LaunchKind::Join, 2 * ui::JoinView::kSlice + 3, Shows::JoinWindow,
       1040, 700},
      {"a Join of three", launch::LaunchKind::Join, 3, Shows::JoinWindow, 800, 600},
      {"a Join of three with the pointer resting on one of its buttons", launch::LaunchKind::Join, 3,
       Shows::JoinWindow, 800, 600, false, "Переместить ниже"},
      {"a Join of three with the pointer resting on one of its buttons", launch::LaunchKind::Join, 3,
       Shows::JoinWindow, 560, 500, false, "Переместить ниже"},
      {"a Join of three with the pointer resting on one of its buttons", launch::LaunchKind::Join, 3,
       Shows::JoinWindow, 1040, 700, false, "Переместить ниже"},
      {"a video", launch::LaunchKind::Open, 1, Shows::Video, 800, 600},
      {"a video beside the user's", launch::LaunchKind::Open, 1, Shows::Video, 560, 500, true},
      {"a file that is no video", launch::LaunchKind::Open, 1, Shows::Failure, 560, 500},
      {"a file that is no video beside the user's video", launch::LaunchKind::Open, 1, Shows::Failure, 560, 500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.width) + " × " + std::to_string(c.height));
    HandOverWindow w(c.width, c.height);
    UiDriver& ui = *w.ui;
    ASSERT_TRUE(ui.ok()) << ui.error();
    ui.settle();
    if (c.video_selected) {
      ASSERT_TRUE(w.select_users_video());
    }
    launch::LaunchRequest request = join_of(w.media.path(), c.paths);
    request.kind = c.kind;
    ASSERT_TRUE(launch::push_launch_request(*w.shared, request));
    std::optional<media::ImportBatch> batch;
    ASSERT_TRUE(ui.frames_until([&] { return (batch = w.batches->try_recv()).has_value(); }));
    w.answer(*batch, c.shows == Shows::Failure);

    const std::string whole = ui::join_sources_title(c.paths, c.paths);
    const std::string name = platform::path_to_utf8(fs::path(request.paths.front()).filename());
    const auto shows = [&] {
      switch (c.shows) {
        case Shows::JoinWindow:
          return ui.drawn("velko-export-settings") && ui.has(whole) && ui.has("Склеить");
        case Shows::Video: {
          // The name in the preview's header (the library lists it too).
          const auto area = ui.drawn_rect("velko-preview-area");
          for (const auto& n : ui.find_all(name))
            if (area && area->Contains(velko::test::centre(n))) return true;
          return false;
        }
        case Shows::Failure:
          return test::problem_line_seen(ui, "Не удалось открыть файл из Проводника.");
      }
      return false;
    };
    // Frames in a row that showed it, each a display refresh of the loop's clock.
    const int second = 1000 / 16;  // a display refresh of 16 ms a frame
    int in_sight = 0;
    bool resting = false, hint_shown = false;
    for (int frame = 0; frame < 20000; ++frame) {
      push_quit();
      if (!ui.frame()) break;
      // A quarter of a second more: the frame's way to the screen, and the App
      // counts from the first frame that judged it whole in sight, which may
      // follow the first one the test saw it in.
      ASSERT_LE(in_sight, second + 250 / 16) << "a close after it had been in sight for a second was refused";
      in_sight = shows() ? in_sight + 1 : 0;
      hint_shown = hint_shown || (resting && tooltip_shown());
      if (c.rest_on && in_sight > 0 && !resting) {
        resting = true;
        const int before = ui.frame_count();
        ui.move_to(ui.centre_of(c.rest_on, 0));
        in_sight = shows() ? in_sight + (ui.frame_count() - before) : 0;
        ASSERT_GT(in_sight, 0) << "the pointer moved it away";
      }
    }
    if (c.rest_on) {
      EXPECT_TRUE(resting) << "it never showed";
      EXPECT_TRUE(hint_shown) << "the control's hint never came up over it";
    }
    EXPECT_TRUE(ui.closed()) << "the window never closed";
    EXPECT_GE(in_sight, second) << "the window closed before what was handed over had been in sight for a second";
  }
}

// The first hand-over of a window with nothing in its status area: the
// preview below moves down only in the frame in which the import line shows
// above it, never a frame ahead of it.
TEST(AppWindowHandOver, TheImportLineComesInWithoutAFrameOfTheLayoutAheadOfIt) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  for (const auto& [width, height] : {std::pair(800, 600), std::pair(1040, 700), std::pair(560, 500)}) {
    SCOPED_TRACE(std::to_string(width) + " × " + std::to_string(height));
    HandOverWindow w(width, height);
    UiDriver& ui = *w.ui;
    ASSERT_TRUE(ui.ok()) << ui.error();
    ui.settle();
    const auto before = ui.drawn_rect("velko-preview-area");
    ASSERT_TRUE(before);
    ASSERT_TRUE(launch::push_launch_request(*w.shared, join_of(w.media.path(), 3)));
    int frames_moved_alone = 0;
    bool line_shown = false, sent = false;
    ASSERT_TRUE(ui.frames_until([&] {
      const auto preview = ui.drawn_rect("velko-preview-area");
      const bool line = import_line(ui).has_value();
      if (preview && preview->Min.y != before->Min.y && !line) ++frames_moved_alone;
      line_shown = line_shown || line;
      sent = sent || w.batches->try_recv().has_value();
      return sent && line_shown;
    }));
    EXPECT_TRUE(line_shown);
    EXPECT_EQ(frames_moved_alone, 0) << "frames in which the preview moved down with no import line above it";
  }
}

// The import line of a hand-over counts every path of the request from the
// frame it shows; within the hand-over its total never shrinks, and its count
// and its bar only rise: with paths repeated many times (each is done once
// read), and with the hand-over waiting behind the user's own import.
TEST(AppWindowHandOver, AHandOversImportLineNeverRunsBackwards) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  struct Case {
    const char* name;
    std::size_t paths, distinct;
    bool behind_users_import;
  };
  const Case cases[] = {
      {"three videos, each repeated", 2 * kLaunchPathsPerFrame + 7, 3, false},
      {"three videos behind the user's import of one", 3, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandOverWindow w(800, 600);
    UiDriver& ui = *w.ui;
    ASSERT_TRUE(ui.ok()) << ui.error();
    ui.settle();
    std::optional<media::ImportBatch> users;
    if (c.behind_users_import) {
      ui.drop_files({w.media.path() / "users.mp4"});
      ASSERT_TRUE(ui.frames_until([&] { return (users = w.batches->try_recv()).has_value(); }));
    }
    launch::LaunchRequest request = join_of(w.media.path(), c.distinct);
    for (std::size_t i = c.distinct; i < c.paths; ++i) request.paths.push_back(request.paths[i % c.distinct]);
    ASSERT_TRUE(launch::push_launch_request(*w.shared, request));
    const std::uint64_t total = c.paths + (users ? 1 : 0);
    const int pushed_at = ui.frame_count();

    std::optional<std::pair<std::uint64_t, std::uint64_t>> last;
    double last_read = 0, last_done = 0;
    int frames = 0, backwards = 0, gaps = 0;
    bool first_checked = false;
    ASSERT_TRUE(ui.frames_until([&] {
      if (ui.frame_count() == pushed_at) return false;
      // Everything is in once the Join window opens.
      if (w.app->export_window_open) return true;
      ++frames;
      const auto line = import_line(ui);
      if (!line) {
        if (last) ++gaps;  // gone before everything was in
        return false;
      }
      if (!first_checked) {
        EXPECT_EQ(line->second, total) << "the line as it first shows";
        first_checked = true;
      }
      const double read = read_fraction(ui).value_or(-1), done = done_fraction(ui).value_or(-1);
      if (last && (line->second != last->second || line->first < last->first)) ++backwards;
      if (read < last_read || done < last_done) ++backwards;
      last = line;
      last_read = read;
      last_done = done;
      // The worker answers once the line has shown: the user's import first.
      if (users) {
        w.answer(*users);
        users.reset();
      } else {
        w.answer_all();
      }
      return false;
    }, std::chrono::seconds(120)));
    EXPECT_EQ(backwards, 0) << "frames in which the line ran backwards, of " << frames;
    EXPECT_EQ(gaps, 0) << "frames without the line before everything was in";
    ASSERT_TRUE(last);
    EXPECT_EQ(last->second, total);
  }
}

// A hand-over shows from the frame the window takes it from the server: the
// import line with the request's count stands in every frame that reads its
// paths in, up to the wire's largest request, at the window's default size,
// 800 × 600 and its minimum; then the batch goes to the import worker.
TEST(AppWindowHandOver, AHandOverShowsItsImportLineFromTheFrameItIsTaken) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  struct Case {
    std::size_t paths;
    int width, height;
  };
  // Three paths; just over the 65,536 keys a frame makes room for; the wire's most.
  for (const Case c : {Case{3, 1040, 700}, Case{65'536 + 5, 800, 600}, Case{launch::kMaxPaths, 560, 500}}) {
    SCOPED_TRACE(std::to_string(c.paths) + " paths at " + std::to_string(c.width) + " × " + std::to_string(c.height));
    HandOverWindow w(c.width, c.height);
    UiDriver& ui = *w.ui;
    ASSERT_TRUE(ui.ok()) << ui.error();
    ui.settle();
    // Short paths, as many as the wire carries.
    ASSERT_TRUE(launch::push_launch_request(*w.shared, join_of(fs::path("/v"), c.paths)));
    const std::string count = "Импорт видео: 0 из " + std::to_string(c.paths);
    std::size_t taken_frames = 0, silent_frames = 0;
    std::optional<media::ImportBatch> batch;
    // The bar shows the reading move on in every frame that reads.
    std::optional<double> read;
    std::size_t still_frames = 0;
    // Its reading takes a frame for each slice of room and of paths: far more
    // frames than that is a fault, told at once rather than run on.
    const std::size_t most_frames =
        2 * (c.paths / kLaunchPathsPerFrame + c.paths / kLaunchRoomPerFrame + PathSet::kParts) + 60;
    bool too_many = false;
    ASSERT_TRUE(ui.frames_until([&] {
      if (w.queued_at_server()) return false;
      if (++taken_frames > most_frames) return too_many = true;
      if (!ui.has(count)) ++silent_frames;
      if (!w.app->launch_intake) return (batch = w.batches->try_recv()).has_value();
      const std::optional<double> now = read_fraction(ui);
      if (!now || (read && *now <= *read)) ++still_frames;
      read = now;
      return false;
    }, std::chrono::seconds(120)));
    ASSERT_FALSE(too_many) << "the request was still being read after " << most_frames << " frames";
    EXPECT_EQ(silent_frames, 0u) << "of " << taken_frames << " frames after the request was taken\n" << ui.describe();
    EXPECT_EQ(still_frames, 0u) << "frames in which the reading showed no progress, of " << taken_frames;
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->size(), c.paths);
    EXPECT_TRUE(ui.has(count)) << "the line once the batch went\n" << ui.describe();
  }
}

// A window opens with the pointer off it, wherever the display's last test
// left it: no control under that spot is hovered or shows its hint unasked.
TEST(AppWindowPointer, AWindowOpensWithThePointerOffItWhereverTheLastTestLeftIt) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  velko::test::TempDir settings;
  ImVec2 left_at;
  {
    UiDriver earlier(velko::test::window_app_deps(settings.path()));
    ASSERT_TRUE(earlier.ok()) << earlier.error();
    left_at = earlier.centre_of("Журнал", 0);
    earlier.move_to(left_at);
  }
  UiDriver ui(velko::test::window_app_deps(settings.path()));
  ASSERT_TRUE(ui.ok()) << ui.error();
  // Longer than any hint takes to come up, and the frames that lay it out.
  ui.wait(std::chrono::seconds(2));
  for (int i = 0; i < 3; ++i) ui.frame();
  const ImVec2 at = ImGui::GetIO().MousePos;
  EXPECT_FALSE(ImRect(ImVec2(0, 0), ImVec2(1040, 700)).Contains(at)) << "the pointer is at " << at.x << ", " << at.y;
  EXPECT_FALSE(tooltip_shown()) << "a hint came up where the last window left the pointer";
}

// The icon the program gives its window is the one the window system shows.
TEST_F(AppWindow, TheWindowCarriesTheProgramsIcon) {
  const auto pixels = ui::decode_window_icon(ui::window_icon_png());
  ASSERT_TRUE(pixels) << pixels.error();
  ASSERT_TRUE(set_window_icon(ui_->window(), *pixels, ui::kWindowIconSide)) << SDL_GetError();
  ui_->settle();
  const auto shown = window_icon_of(ui_->window());
  ASSERT_TRUE(shown) << "the window has no icon";
  if (shown->argb.empty()) {
    // Windows makes its own icon of the system's size from the pixels.
    EXPECT_GT(shown->width, 0);
    EXPECT_GT(shown->height, 0);
  } else {
    EXPECT_EQ(shown->width, 64);
    EXPECT_EQ(shown->height, 64);
    ASSERT_EQ(shown->argb.size(), 64u * 64u);
    const unsigned char* mid = &(*pixels)[(32 * 64 + 32) * 4];
    EXPECT_EQ(shown->argb[32 * 64 + 32], std::uint32_t{mid[3]} << 24 | std::uint32_t{mid[0]} << 16 |
                                             std::uint32_t{mid[1]} << 8 | mid[2]);
  }
}

// Every button of the title bar, clicked as a user does.
TEST_F(AppWindow, TheTitleBarsButtonsDoWhatTheySay) {
  // The theme: the button names the theme it switches to.
  const bool light = app().light_theme;
  ASSERT_TRUE(ui_->click(light ? "Тёмная тема" : "Светлая тема")) << ui_->describe();
  EXPECT_EQ(app().light_theme, !light);
  ASSERT_TRUE(ui_->click(light ? "Светлая тема" : "Тёмная тема")) << ui_->describe();
  EXPECT_EQ(app().light_theme, light);

  // The log window opens and closes from the title bar.
  ASSERT_TRUE(ui_->click("Журнал"));
  EXPECT_TRUE(app().log_window_open);
  EXPECT_TRUE(ui_->has("Закрыть журнал")) << ui_->describe();
  ASSERT_TRUE(ui_->click("Журнал"));
  EXPECT_FALSE(app().log_window_open);
  EXPECT_FALSE(ui_->has("Закрыть журнал"));

  // The report form opens in the browser.
  ASSERT_TRUE(ui_->click("Репорт"));
  ASSERT_TRUE(shell_);
  ASSERT_EQ(shell_->links.size(), 1u);
  EXPECT_EQ(shell_->links[0], app().settings.report_form_url);

  // Export needs a video: without one the button does nothing.
  ASSERT_TRUE(ui_->click("Экспортировать"));
  EXPECT_FALSE(app().export_window_open);

  // The Explorer dialog opens from the folder button.
  ASSERT_TRUE(ui_->click("Проводник"));
  EXPECT_TRUE(app().explorer_dialog.open) << ui_->describe();
  ui_->key(SDLK_ESCAPE);
  EXPECT_FALSE(app().explorer_dialog.open);

  // The window buttons command the window. A display without a window manager
  // keeps the window as it is; under Wine it really maximises and minimises.
  ASSERT_TRUE(ui_->click("Развернуть")) << ui_->describe();
  EXPECT_EQ(ui_->window_calls(), std::vector<std::string>{"maximize"});
  if (ui_->has("Восстановить")) {
    ASSERT_TRUE(ui_->click("Восстановить"));
    EXPECT_EQ(ui_->window_calls().back(), "restore");
    ASSERT_TRUE(ui_->frames_until([&] { return ui_->has("Развернуть"); }));
  }
  ASSERT_TRUE(ui_->click("Свернуть"));
  EXPECT_EQ(ui_->window_calls().back(), "minimize");
  SDL_RestoreWindow(ui_->window());
  ASSERT_TRUE(ui_->frames_until([&] { return (SDL_GetWindowFlags(ui_->window()) & SDL_WINDOW_MINIMIZED) == 0; }));
  ui_->settle();
  EXPECT_FALSE(ui_->closed());
  ASSERT_TRUE(ui_->click("Закрыть")) << ui_->describe();
  EXPECT_TRUE(ui_->closed());
  EXPECT_EQ(ui_->window_calls().back(), "close");
}

// The log window: its entries, its close button, and it stays inside the main
// window below the title bar.
TEST_F(AppWindow, TheLogWindowShowsTheEventsAndCloses) {
  // The encoder probe logs its answer: once it is in, the log is emptied.
  ASSERT_TRUE(ui_->frames_until([&] { return !app().encoder_probe; }));
  app().log.entries.clear();
  ASSERT_TRUE(ui_->click("Журнал"));
  ASSERT_TRUE(app().log_window_open);
  EXPECT_TRUE(ui_->has("События импорта и экспорта появятся здесь")) << ui_->describe();
  import({make_clip(media_.path(), "клип.mp4")});
  EXPECT_TRUE(ui_->has("Открыто видео «клип.mp4»")) << ui_->describe();
  EXPECT_FALSE(ui_->has("События импорта и экспорта появятся здесь"));
  const auto close = ui_->find("Закрыть журнал");
  ASSERT_TRUE(close);
  EXPECT_GE(close->min.y, ui::kTitleBarHeight);
  ASSERT_TRUE(ui_->click("Закрыть журнал"));
  EXPECT_FALSE(app().log_window_open);
  EXPECT_FALSE(ui_->has("Закрыть журнал"));
  // The next click lands on what is shown now: the title bar's log button again.
  ASSERT_TRUE(ui_->click("Журнал"));
  EXPECT_TRUE(app().log_window_open);
  EXPECT_TRUE(ui_->has("Закрыть журнал"));
}

// The jobs panel's buttons for each state of a job.
TEST_F(AppWindow, TheJobsPanelsButtonsActOnTheirJob) {
  import({make_clip(media_.path(), "исходник.mp4")});
  const fs::path result = media_ / "исходник_1.mp4";
  velko::test::write_file(result, "x");
  const auto add_job = [&](std::uint64_t id, std::string title, exporting::JobStatus status) {
    exporting::ExportJob job;
    job.id = id;
    job.title = std::move(title);
    job.status = std::move(status);
    app().export_queue.jobs.push_back(std::move(job));
  };
  add_job(901, "готовое", exporting::JobStatus::Done{result});
  ui_->settle();

  // Done: the upload form takes the result; the folder opens.
  ASSERT_TRUE(ui_->click("Открыть папку")) << ui_->describe();
  ASSERT_TRUE(shell_);
  ASSERT_EQ(shell_->calls.size(), 1u);
  EXPECT_EQ(shell_->calls[0].first, "folder");
  EXPECT_EQ(shell_->calls[0].second, media_.path());
  ASSERT_TRUE(ui_->click("На YouTube")) << ui_->describe();
  EXPECT_TRUE(app().youtube_state.upload_window_open);
  EXPECT_EQ(app().youtube_state.upload_file, std::optional<fs::path>(result));
  app().youtube_state.upload_window_open = false;
  ui_->settle();

  // Cancelling: the cancel button is shown and refuses.
  app().export_queue.jobs.clear();
  add_job(902, "отменяемое", exporting::JobStatus::Cancelling{});
  ui_->settle();
  const auto refused = ui_->find("Отмена уже запрошена");
  ASSERT_TRUE(refused) << ui_->describe();
  EXPECT_FALSE(refused->enabled);
  ui_->click_at(velko::test::centre(*refused));
  EXPECT_TRUE(app().export_queue.jobs[0].status.is<exporting::JobStatus::Cancelling>());

  // Failed: "retry" runs the job again from its request; this request fails
  // again, and its end is logged once more.
  app().export_queue.jobs.clear();
  add_job(903, "неудачное", exporting::JobStatus::Failed{"нет места"});
  ui_->settle();
  const auto failures = [&] {
    return std::count_if(app().log.entries.begin(), app().log.entries.end(),
                         [](const ui::LogEntry& e) { return e.text.find("Экспорт «неудачное»") != std::string::npos; });
  };
  const auto before = failures();
  ASSERT_TRUE(ui_->click("Повторить экспорт с прежними настройками")) << ui_->describe();
  ASSERT_TRUE(ui_->frames_until([&] { return failures() == before + 1; })) << ui_->describe();
  const auto* again = app().export_queue.jobs[0].status.get<exporting::JobStatus::Failed>();
  ASSERT_TRUE(again);
  EXPECT_NE(again->message, "нет места");
}

// Thousands of files that fail to import: the problem list shows the right
// lines in order, lays out only those in view, opens at the newest, the last,
// scrolls to the first one and back, and "Скрыть" still empties it.
TEST_F(AppWindow, ALongProblemListShowsItsLinesScrollsAndHides) {
  constexpr std::size_t n = 2000;
  std::vector<fs::path> missing;
  for (std::size_t i = 0; i < n; ++i) missing.push_back(media_.path() / "нет" / (std::to_string(i) + ".mp4"));
  app().queue_import(missing, false);
  ASSERT_TRUE(ui_->frames_until([&] { return app().import_failures.size() == n && app().import_batches.empty(); }));
  ui_->settle();
  const std::vector<ui::ImportFailure> entries = app().import_failures.entries();
  std::map<std::string, std::size_t> line_of;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, std::to_string(i) + ".mp4");
    line_of[ui::import_failure_line(entries[i])] = i;
  }
  // The lines drawn: consecutive, in order down the list, a screenful of them.
  const auto shown = [&] {
    std::vector<std::pair<std::size_t, float>> out;
    for (const auto& node : ui_->nodes())
      if (const auto it = line_of.find(node.label); it != line_of.end()) out.emplace_back(it->second, node.min.y);
    return out;
  };
  const auto in_order = [](const std::vector<std::pair<std::size_t, float>>& lines) {
    EXPECT_LT(lines.size(), 60u);
    for (std::size_t k = 1; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].first, lines[k - 1].first + 1);
      EXPECT_GT(lines[k].second, lines[k - 1].second);
    }
  };
  // The newest line, the last one, is in view.
  auto lines = shown();
  ASSERT_FALSE(lines.empty()) << ui_->describe();
  EXPECT_EQ(lines.back().first, n - 1);
  EXPECT_GT(lines.front().first, 0u);
  in_order(lines);

  // The wheel over the list brings its start into view, where it stays.
  const auto title = ui_->find("Проблемы с файлами и настройками");
  ASSERT_TRUE(title) << ui_->describe();
  const ImVec2 over_list(title->min.x + 40, title->max.y + 30);
  for (int turn = 0; turn < 60 && (lines.empty() || lines.front().first != 0); ++turn) {
    ui_->wheel(over_list, 40);
    lines = shown();
  }
  ASSERT_FALSE(lines.empty()) << ui_->describe();
  EXPECT_EQ(lines.front().first, 0u) << ui_->describe();
  in_order(lines);
  ui_->move_to(ImVec2(over_list.x, over_list.y + 5));
  EXPECT_EQ(shown().front().first, 0u) << "the list went back to its end by itself";

  // And back to the end.
  for (int turn = 0; turn < 60 && (lines.empty() || lines.back().first != n - 1); ++turn) {
    ui_->wheel(over_list, -40);
    lines = shown();
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().first, n - 1);
  in_order(lines);
  ASSERT_TRUE(ui_->click("Скрыть")) << ui_->describe();
  EXPECT_TRUE(app().import_failures.empty());
  EXPECT_FALSE(ui_->has("Проблемы с файлами и настройками"));
  EXPECT_TRUE(shown().empty());
}

// A library of thousands of videos: the panel draws the rows in view, scrolls
// to the last one, and a click there selects it.
TEST_F(AppWindow, ALongLibraryScrollsToItsLastRow) {
  constexpr std::size_t n = 3000;
  for (std::size_t i = 0; i < n; ++i) {
    media::MediaInfo m;
    m.file_name = std::to_string(i) + " clip.mp4";
    m.path = media_.path() / m.file_name;
    m.container = "MP4";
    m.duration_ms = 1000;
    m.width = 64;
    m.height = 64;
    app().library.push_back(std::move(m));
    app().segment_lists.emplace_back();
  }
  ui_->settle();
  const auto rows = [&] {
    std::vector<std::size_t> out;
    for (const auto& node : ui_->nodes()) {
      if (node.role != ui::AccessRole::Button || node.label.size() < 9 ||
          node.label.compare(node.label.size() - 9, 9, " clip.mp4") != 0)
        continue;
      out.push_back(std::stoul(node.label));
    }
    return out;
  };
  auto shown = rows();
  ASSERT_FALSE(shown.empty()) << ui_->describe();
  EXPECT_EQ(shown.front(), 0u);
  EXPECT_LT(shown.size(), 40u);
  const auto first = ui_->find("0 clip.mp4", ui::AccessRole::Button);
  ASSERT_TRUE(first);
  const ImVec2 over_panel(first->min.x + 20, first->max.y + 20);
  for (int turn = 0; turn < 60 && (shown.empty() || shown.back() != n - 1); ++turn) {
    ui_->wheel(over_panel, -40);
    shown = rows();
  }
  ASSERT_FALSE(shown.empty()) << ui_->describe();
  EXPECT_EQ(shown.back(), n - 1) << ui_->describe();
  EXPECT_LT(shown.size(), 40u);
  for (std::size_t k = 1; k < shown.size(); ++k) EXPECT_EQ(shown[k], shown[k - 1] + 1);
  ASSERT_TRUE(ui_->click(std::to_string(n - 1) + " clip.mp4", ui::AccessRole::Button)) << ui_->describe();
  EXPECT_EQ(app().selected, std::optional<std::size_t>(n - 1));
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
