// The blocking windows of the main window in a real window, driven by synthetic
// input: the export window, the Explorer dialog, the YouTube account and upload
// windows, and the Auto window with its settings strip. One blocking window is
// on screen at a time, hand-overs from Explorer wait for it, and nothing behind
// it changes its look.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "app/app.hpp"
#include "launch/ipc.hpp"
#include "platform/os.hpp"
#include "platform/window_frame.hpp"
#include "support/app_window.hpp"
#include "support/gallery.hpp"
#include "support/support.hpp"
#include "support/ui_driver.hpp"
#include "ui/aim.hpp"
#include "ui/youtube/youtube_fakes.hpp"
#include "ui/youtube/youtube_windows.hpp"

namespace velko::app {
namespace {

namespace fs = std::filesystem;
using explorer_menu::IntegrationState;
using velko::test::make_clip;
using velko::test::RecordingShell;
using velko::test::ScriptedDialogs;
using velko::test::UiDriver;

// The registry of the Explorer dialog: what it was asked for, and what it reads back.
struct ModalRegistry {
  ui::ExplorerStateRead state = IntegrationState::Disabled;
  std::optional<std::string> enable_failure;  // the next enables fail with it
  int enables = 0, disables = 0, reads = 0;
  // Runs inside each registry call: the time it takes.
  std::function<void()> working;
  ui::ExplorerOps ops() {
    return {[this]() -> Status {
              ++enables;
              if (working) working();
              if (enable_failure) return fail(*enable_failure);
              state = IntegrationState::Enabled;
              return {};
            },
            [this]() -> Status {
              ++disables;
              if (working) working();
              state = IntegrationState::Disabled;
              return {};
            },
            [this] {
              ++reads;
              if (working) working();
              return state;
            }};
  }
};

youtube::Channel modal_channel() { return youtube::Channel{"UCkanal", "Мой канал", std::nullopt}; }

const char* window_name(BlockingWindow w) {
  switch (w) {
    case BlockingWindow::YouTubeAccount:
      return "velko-youtube-account";
    case BlockingWindow::YouTubeUpload:
      return "velko-youtube-upload";
    case BlockingWindow::ExplorerDialog:
      return "velko-explorer-dialog";
    case BlockingWindow::Export:
      return "velko-export-settings";
    case BlockingWindow::None:
      break;
  }
  return "";
}

class ModalWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
    shared_ = std::make_shared<launch::IpcShared>();
    ui_ = std::make_unique<UiDriver>([this](CreationContext& ctx) {
      auto made = std::make_unique<App>(ctx, std::make_unique<launch::IpcServer>(shared_), std::nullopt, deps());
      app_ = made.get();
      return std::unique_ptr<FrameHooks>(std::move(made));
    });
    ASSERT_TRUE(ui_->ok()) << ui_->error();
    // The start-up check finds no stored sign-in.
    if (!fakes_.tasks.empty()) {
      fakes_.tasks.front().send(youtube::event::Connected{std::optional<youtube::Channel>{}});
      ASSERT_TRUE(ui_->frames_until([&] { return !app().youtube_state.task; }));
    }
    fakes_.connects.clear();
  }
  void TearDown() override { ui_.reset(); }

  AppDeps deps() {
    AppDeps d = velko::test::window_app_deps(settings_.path(), &dialogs_, &shell_);
    d.load_google_client = [this] { return with_client_ ? fakes_.client : nullptr; };
    d.explorer_ops = registry_.ops();
    d.adjust_youtube_context = [this](ui::YouTubeContext& c) {
      const ui::YouTubeContext f = fakes_.context();
      c.spawn_connect = f.spawn_connect;
      c.spawn_upload = f.spawn_upload;
      c.spawn_revoke = f.spawn_revoke;
      c.set_clipboard = f.set_clipboard;
    };
    d.adjust_auto_context = [this](ui::AutoContext& c) {
      c.spawn_upload = [this](std::shared_ptr<const youtube::GoogleClient>, std::string id, fs::path file,
                              youtube::VideoMetadata m, Repaint) {
        fakes_.uploads.push_back(ui::test::Fakes::Upload{std::move(id), std::move(file), std::move(m)});
        return fakes_.make_task();
      };
      c.copy_text = [this](std::string_view t) -> Status {
        copied_.emplace_back(t);
        return {};
      };
    };
    return d;
  }

  App& app() { return *app_; }

  void import(const std::vector<fs::path>& clips) {
    ui_->drop_files(clips);
    ASSERT_TRUE(ui_->frames_until([&] {
      return std::all_of(clips.begin(), clips.end(), [&](const fs::path& c) {
               return std::any_of(app().library.begin(), app().library.end(),
                                  [&](const media::MediaInfo& m) { return m.file_name == c.filename().string(); });
             }) && app().import_batches.empty();
    }));
  }

  // The last widget of the frame with this label: the one in the window over the others.
  bool click_last(std::string_view label) {
    const auto& n = ui_->nodes();
    const auto it = std::find_if(n.rbegin(), n.rend(), [&](const ui::AccessNode& x) { return x.label == label; });
    if (it == n.rend()) return false;
    const ui::AccessNode node = *it;
    ui_->click_at(velko::test::centre(node));
    return true;
  }

  void hand_over(launch::LaunchKind kind, const std::vector<fs::path>& paths) {
    launch::LaunchRequest r;
    r.kind = kind;
    for (const auto& p : paths) r.paths.push_back(p.native());
    ASSERT_TRUE(launch::push_launch_request(*shared_, std::move(r)));
  }
  // The request has left the pipe server's queue and has been carried out.
  bool hand_over_done() {
    bool queued = false;
    {
      std::lock_guard<std::mutex> lock(shared_->queue_mutex);
      queued = !shared_->queue.empty();
    }
    return !queued && app().pending_launches.empty() && !app().explorer_action && app().import_batches.empty();
  }

  // The toolkit's modal windows drawn in the last frame.
  static std::vector<std::string> modals_on_screen() {
    std::vector<std::string> out;
    for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
      if (p.Window && (p.Window->Flags & ImGuiWindowFlags_Modal) && p.Window->Active) out.emplace_back(p.Window->Name);
    return out;
  }
  // The one blocking window on screen, or a failure naming what is.
  ::testing::AssertionResult only_shown(BlockingWindow w) {
    const std::vector<std::string> shown = modals_on_screen();
    const std::vector<std::string> want = w == BlockingWindow::None ? std::vector<std::string>{}
                                                                   : std::vector<std::string>{window_name(w)};
    if (shown != want) return ::testing::AssertionFailure() << "on screen: " << ::testing::PrintToString(shown);
    if (app().shown_blocking_window() != w)
      return ::testing::AssertionFailure() << "the App shows " << static_cast<int>(app().shown_blocking_window());
    if (platform::blocking_window_open() != (w != BlockingWindow::None))
      return ::testing::AssertionFailure() << "the frame's window-open flag is wrong";
    return ::testing::AssertionSuccess();
  }

  void open_window(BlockingWindow w) {
    switch (w) {
      case BlockingWindow::Export:
        ASSERT_TRUE(ui_->click("Экспортировать")) << ui_->describe();
        break;
      case BlockingWindow::ExplorerDialog:
        ASSERT_TRUE(ui_->click("Проводник"));
        break;
      case BlockingWindow::YouTubeAccount:
        ASSERT_TRUE(ui_->click(app().youtube_state.channel ? "Мой канал" : "Подключить YouTube"));
        break;
      case BlockingWindow::YouTubeUpload:
        // As the jobs panel's "На YouTube" does with a finished result.
        ui::set_upload_file(app().youtube_state, app().library[0].path);
        ui_->settle();
        break;
      case BlockingWindow::None:
        break;
    }
    ASSERT_TRUE(only_shown(w)) << ui_->describe();
  }

  // The colours the main window's own draw lists use inside a rectangle: what
  // a widget looks like, without the windows over it.
  static std::set<ImU32> colours_in(ImVec2 min, ImVec2 max) {
    std::set<ImU32> out;
    for (ImGuiWindow* w : GImGui->Windows) {
      const ImGuiWindowFlags over = ImGuiWindowFlags_Popup | ImGuiWindowFlags_Modal | ImGuiWindowFlags_Tooltip;
      if (!w->Active || (w->RootWindow->Flags & over)) continue;
      if (std::string_view(w->Name).find("velko-auto-window") != std::string_view::npos ||
          std::string_view(w->Name).find("velko-log") != std::string_view::npos)
        continue;
      for (const ImDrawVert& v : w->DrawList->VtxBuffer)
        if (v.pos.x >= min.x && v.pos.y >= min.y && v.pos.x <= max.x && v.pos.y <= max.y) out.insert(v.col);
    }
    return out;
  }

  velko::test::TempDir settings_, media_;
  std::vector<std::string> copied_;  // what the Auto scenario put on the clipboard
  std::shared_ptr<launch::IpcShared> shared_;
  ui::test::Fakes fakes_;
  bool with_client_ = true;
  ModalRegistry registry_;
  ScriptedDialogs* dialogs_ = nullptr;
  RecordingShell* shell_ = nullptr;
  App* app_ = nullptr;
  std::unique_ptr<UiDriver> ui_;
};

// Every blocking window, each kind of hand-over from a second start: the window
// on screen stays the only one and keeps working; a Join waits under it and
// shows once it closes; Open and Quick trim select their video behind it.
TEST_F(ModalWindows, AHandOverNeverShowsASecondBlockingWindowAndIsNotLost) {
  const fs::path a = make_clip(media_.path(), "a.mp4"), b = make_clip(media_.path(), "b.mp4");
  const fs::path c = make_clip(media_.path(), "c.mp4"), d = make_clip(media_.path(), "d.mp4");
  import({a, b});

  enum class Kind { Open, Import, QuickTrim, Join };
  const BlockingWindow windows[] = {BlockingWindow::Export, BlockingWindow::ExplorerDialog,
                                    BlockingWindow::YouTubeAccount, BlockingWindow::YouTubeUpload};
  const Kind kinds[] = {Kind::Open, Kind::Import, Kind::QuickTrim, Kind::Join};
  for (const BlockingWindow w : windows) {
    for (const Kind k : kinds) {
      SCOPED_TRACE(::testing::Message() << window_name(w) << " × kind " << static_cast<int>(k));
      ASSERT_TRUE(ui_->click("a.mp4"));
      app().export_mode = ui::ExportMode::Segments;
      ui_->settle();
      open_window(w);
      if (k == Kind::Join)
        hand_over(launch::LaunchKind::Join, {c, d});
      else
        hand_over(k == Kind::QuickTrim ? launch::LaunchKind::QuickTrim : launch::LaunchKind::Open, {c});
      // Every frame until it is carried out: one window on screen, the same one.
      const BlockingWindow expect_during = w;
      bool single = true;
      ASSERT_TRUE(ui_->frames_until([&] {
        const bool done = hand_over_done();
        const BlockingWindow now = app().shown_blocking_window();
        if (!(now == expect_during || (w == BlockingWindow::Export && now == BlockingWindow::None)) ||
            modals_on_screen().size() > 1)
          single = false;
        return done;
      }));
      EXPECT_TRUE(single) << "a second blocking window came up";
      const BlockingWindow after = (w == BlockingWindow::Export && k != Kind::Join) ? BlockingWindow::None : w;
      ASSERT_TRUE(only_shown(after)) << ui_->describe();

      if (k == Kind::Join) {
        EXPECT_TRUE(app().export_window_open) << "the join waits for its window";
        EXPECT_EQ(app().export_mode, ui::ExportMode::Join);
        ASSERT_EQ(app().join_list.paths.size(), 2u);
        EXPECT_EQ(app().join_list.paths[0].filename(), c.filename());
        EXPECT_EQ(app().join_list.paths[1].filename(), d.filename());
      } else {
        // Selected behind the window; the export window is closed.
        ASSERT_TRUE(app().selected);
        EXPECT_EQ(app().library[*app().selected].file_name, "c.mp4");
        EXPECT_FALSE(app().export_window_open);
        if (k == Kind::QuickTrim) {
          EXPECT_EQ(app().export_mode, ui::ExportMode::Segments);
        }
      }

      // The window on screen takes clicks: its close button closes it.
      if (after != BlockingWindow::None) {
        ASSERT_TRUE(ui_->click("Закрыть окно")) << ui_->describe();
      }
      if (k == Kind::Join && w != BlockingWindow::Export) {
        // Now the join's own window is the one on screen.
        ASSERT_TRUE(only_shown(BlockingWindow::Export)) << ui_->describe();
        EXPECT_TRUE(ui_->has("Склеить")) << ui_->describe();
        ASSERT_TRUE(ui_->click("Закрыть окно"));
      }
      ASSERT_TRUE(only_shown(BlockingWindow::None)) << ui_->describe();
    }
  }
}

// Windows open at once wait under the first one in their order and come up one
// by one as each closes: the account window over the upload window it was
// opened from, and under both the Join of a second start.
TEST_F(ModalWindows, WindowsOpenAtOnceComeUpOneByOneInTheirOrder) {
  const fs::path a = make_clip(media_.path(), "a.mp4");
  const fs::path c = make_clip(media_.path(), "c.mp4"), d = make_clip(media_.path(), "d.mp4");
  import({a});
  open_window(BlockingWindow::YouTubeUpload);
  ASSERT_TRUE(ui_->click("Подключить канал")) << ui_->describe();
  ASSERT_TRUE(only_shown(BlockingWindow::YouTubeAccount)) << ui_->describe();
  hand_over(launch::LaunchKind::Join, {c, d});
  ASSERT_TRUE(ui_->frames_until([&] { return hand_over_done(); }));
  ASSERT_TRUE(only_shown(BlockingWindow::YouTubeAccount)) << ui_->describe();
  EXPECT_TRUE(app().youtube_state.upload_window_open);
  EXPECT_TRUE(app().export_window_open);

  ui_->key(SDLK_ESCAPE);
  ASSERT_TRUE(only_shown(BlockingWindow::YouTubeUpload)) << ui_->describe();
  ASSERT_TRUE(click_last("Закрыть")) << ui_->describe();
  ASSERT_TRUE(only_shown(BlockingWindow::Export)) << ui_->describe();
  EXPECT_TRUE(ui_->has("Склеить")) << ui_->describe();
  ASSERT_TRUE(ui_->click("Закрыть окно"));
  ASSERT_TRUE(only_shown(BlockingWindow::None)) << ui_->describe();
}

// While a blocking window is shown, no title-bar button reacts, and nothing
// behind it changes its look: the export button, the add button, the player's
// buttons and the Auto strip keep their colours.
TEST_F(ModalWindows, BehindABlockingWindowNothingReactsOrChangesItsLook) {
  import({make_clip(media_.path(), "a.mp4")});
  app().youtube_state.channel = ui::make_connected_channel(modal_channel(), nullptr);
  ui_->settle();
  const char* watched[] = {"Экспортировать", "Добавить файлы", "Воспроизвести", "Для детей", "Журнал"};
  ui_->move_to(ImVec2(1000, 690));
  std::map<std::string, std::set<ImU32>> before;
  std::map<std::string, ui::AccessNode> where;
  for (const char* label : watched) {
    const auto n = ui_->find(label);
    ASSERT_TRUE(n) << label << "\n" << ui_->describe();
    where[label] = *n;
    before[label] = colours_in(n->min, n->max);
    ASSERT_FALSE(before[label].empty()) << label;
  }

  const char* bar[] = {"Журнал", "Проводник", "Мой канал", "Авто", "Репорт", "Светлая тема", "Экспортировать",
                       "Свернуть", "Развернуть", "Закрыть"};
  const BlockingWindow windows[] = {BlockingWindow::Export, BlockingWindow::ExplorerDialog,
                                    BlockingWindow::YouTubeAccount, BlockingWindow::YouTubeUpload};
  for (const BlockingWindow w : windows) {
    SCOPED_TRACE(window_name(w));
    open_window(w);
    ui_->move_to(ImVec2(1000, 690));
    for (const char* label : watched)
      EXPECT_EQ(colours_in(where[label].min, where[label].max), before[label]) << label << " changed its look";

    for (const char* label : bar) {
      SCOPED_TRACE(label);
      if (!app().blocking_window_open()) open_window(w);
      const auto n = ui_->find(label);
      ASSERT_TRUE(n) << ui_->describe();
      EXPECT_FALSE(n->enabled) << "a button behind the window reports itself usable";
      const std::size_t links = shell_->links.size();
      const ImGuiWindow* sheet = ImGui::FindWindowByName(window_name(w));
      ASSERT_NE(sheet, nullptr);
      const bool on_sheet = sheet->Rect().Contains(velko::test::centre(*n));
      ui_->click_at(velko::test::centre(*n));
      ASSERT_FALSE(ui_->closed()) << "the main window closed";
      EXPECT_FALSE(app().log_window_open);
      EXPECT_FALSE(app().light_theme);
      EXPECT_FALSE(app().auto_scenario.window_open);
      EXPECT_EQ(shell_->links.size(), links);
      // Only the window's own backdrop rule may close it: the export window and
      // the Explorer dialog close on a click beside them, the YouTube windows do not.
      const BlockingWindow shown = app().shown_blocking_window();
      if (on_sheet || w == BlockingWindow::YouTubeAccount || w == BlockingWindow::YouTubeUpload)
        EXPECT_EQ(shown, w);
      else
        EXPECT_EQ(shown, BlockingWindow::None);
    }
    app().youtube_state.account_window_open = false;
    app().youtube_state.upload_window_open = false;
    app().explorer_dialog.open = false;
    app().export_window_open = false;
    ui_->settle();
    ASSERT_TRUE(only_shown(BlockingWindow::None));
  }
}

// A Join handed over while the Explorer dialog or the account window is open
// waits for it, and shows where it was: a double click on that window's close
// button closes it with the first click, and the second one, landing on the
// Join (on the Explorer dialog's place, right on its close button), goes
// nowhere: only to what the first click hit.
TEST_F(ModalWindows, ADoubleClickThatClosesAWindowLeavesTheJoinThatWaitedOpen) {
  const fs::path c = make_clip(media_.path(), "c.mp4"), d = make_clip(media_.path(), "d.mp4");
  import({make_clip(media_.path(), "a.mp4")});
  for (const BlockingWindow w : {BlockingWindow::ExplorerDialog, BlockingWindow::YouTubeAccount}) {
    SCOPED_TRACE(window_name(w));
    app().export_mode = ui::ExportMode::Segments;
    open_window(w);
    const auto close = ui_->find("Закрыть окно");
    ASSERT_TRUE(close) << ui_->describe();
    hand_over(launch::LaunchKind::Join, {c, d});
    ASSERT_TRUE(ui_->frames_until([&] { return hand_over_done(); }));
    ASSERT_TRUE(app().export_window_open);
    const ui::PathList join = app().join_list.paths;

    ui_->double_click_at(velko::test::centre(*close), [&] {
      ASSERT_TRUE(only_shown(BlockingWindow::Export)) << "the first click did not close the window";
      ASSERT_TRUE(ui_->has("Склеить")) << ui_->describe();
    });
    EXPECT_TRUE(only_shown(BlockingWindow::Export)) << "the second click closed the Join";
    EXPECT_EQ(app().export_mode, ui::ExportMode::Join);
    EXPECT_EQ(app().join_list.paths, join);
    // The Join's own close button works as ever once the user aims at it.
    ASSERT_TRUE(ui_->click("Закрыть окно"));
    ASSERT_TRUE(only_shown(BlockingWindow::None));
  }
  // A double click on a control that stays under the pointer reaches it twice.
  const bool light = app().light_theme;
  ui_->double_click_at(velko::test::centre(*ui_->find(light ? "Тёмная тема" : "Светлая тема")));
  EXPECT_EQ(app().light_theme, light);
}

TEST_F(ModalWindows, TheExplorerDialogTakesClicksOnEveryButton) {
  ASSERT_TRUE(ui_->click("Проводник"));
  ASSERT_TRUE(only_shown(BlockingWindow::ExplorerDialog)) << ui_->describe();
  EXPECT_EQ(registry_.reads, 1);
  EXPECT_TRUE(ui_->has("Отключено"));

  ASSERT_TRUE(ui_->click("Включить")) << ui_->describe();
  EXPECT_EQ(registry_.enables, 1);
  EXPECT_EQ(app().explorer_dialog.message, "Интеграция включена.");
  EXPECT_TRUE(ui_->has("Интеграция включена."));
  EXPECT_TRUE(ui_->has("Включено"));

  ASSERT_TRUE(ui_->click("Отключить"));
  EXPECT_EQ(registry_.disables, 1);
  EXPECT_EQ(app().explorer_dialog.message, "Интеграция отключена.");

  // Someone else left the registration incomplete: "Проверить" reads it anew.
  registry_.state = IntegrationState::NeedsRepair;
  const int reads = registry_.reads;
  ASSERT_TRUE(ui_->click("Проверить"));
  EXPECT_EQ(registry_.reads, reads + 1);
  EXPECT_FALSE(app().explorer_dialog.message);
  EXPECT_TRUE(ui_->has("Требуется восстановление")) << ui_->describe();

  ASSERT_TRUE(ui_->click("Восстановить"));
  EXPECT_EQ(registry_.enables, 2);
  EXPECT_EQ(app().explorer_dialog.message, "Регистрация восстановлена.");

  ASSERT_TRUE(ui_->click("Закрыть окно"));
  EXPECT_FALSE(app().explorer_dialog.open);
  ASSERT_TRUE(only_shown(BlockingWindow::None));

  // Escape and a click beside the sheet close it too; opening forgets the message.
  ASSERT_TRUE(ui_->click("Проводник"));
  EXPECT_FALSE(app().explorer_dialog.message);
  ui_->key(SDLK_ESCAPE);
  EXPECT_FALSE(app().explorer_dialog.open);
  ASSERT_TRUE(ui_->click("Проводник"));
  ui_->click_at(ImVec2(40, 690));
  EXPECT_FALSE(app().explorer_dialog.open);
  ASSERT_TRUE(only_shown(BlockingWindow::None));
}

// The Explorer dialog's buttons stay where they are whatever its actions show:
// the result line and the state's explanation have places of their own above them.
TEST_F(ModalWindows, TheExplorerDialogsButtonsStayInPlaceAfterEachAction) {
  open_window(BlockingWindow::ExplorerDialog);
  const auto row_top = [&](std::string_view first) {
    const auto b = ui_->find(first, ui::AccessRole::Button);
    return b ? b->min.y : -1.0f;
  };
  const float top = row_top("Включить");
  ASSERT_GT(top, 0) << ui_->describe();
  const auto message_above_buttons = [&](std::string_view message, std::string_view first) {
    const auto m = ui_->find(message);
    ASSERT_TRUE(m) << ui_->describe();
    EXPECT_LE(m->max.y, row_top(first)) << message;
  };

  ASSERT_TRUE(ui_->click("Включить"));
  EXPECT_EQ(row_top("Отключить"), top) << "the buttons moved when the result line came";
  message_above_buttons("Интеграция включена.", "Отключить");
  ASSERT_TRUE(ui_->click("Проверить"));
  EXPECT_FALSE(app().explorer_dialog.message);
  EXPECT_EQ(row_top("Отключить"), top) << "the buttons moved when the result line went";
  registry_.state = IntegrationState::NeedsRepair;
  ASSERT_TRUE(ui_->click("Проверить"));
  ASSERT_TRUE(ui_->has("Требуется восстановление"));
  EXPECT_EQ(row_top("Восстановить"), top) << "the buttons moved with the longer explanation";
  ASSERT_TRUE(ui_->click("Восстановить"));
  EXPECT_EQ(row_top("Отключить"), top);
  message_above_buttons("Регистрация восстановлена.", "Отключить");
  ASSERT_TRUE(ui_->click("Отключить"));
  EXPECT_EQ(row_top("Включить"), top);
  message_above_buttons("Интеграция отключена.", "Включить");

  // A failure's text is the longest the line shows: a registry call's, or all
  // the deletions that failed, joined.
  std::string joined;
  for (const char* ext : {"mp4", "mkv", "mov", "avi", "wmv"})
    joined += std::string(joined.empty() ? "" : "; ") + "RegDeleteTreeW: Software\\Classes\\SystemFileAssociations\\." +
              ext + "\\shell\\Velko.EditVideo: Отказано в доступе. (os error 5) (код 5)";
  for (const std::string& failure :
       {std::string("RegCreateKeyExW: Software\\Classes\\SystemFileAssociations\\.m2ts\\shell\\Velko.EditVideo\\"
                    "command: Отказано в доступе. (os error 5) (код 5)"),
        joined}) {
    registry_.enable_failure = failure;
    ASSERT_TRUE(ui_->click("Включить"));
    ASSERT_EQ(app().explorer_dialog.message, "Не удалось изменить интеграцию. " + failure);
    EXPECT_EQ(row_top("Включить"), top) << "the buttons moved with the failure";
    message_above_buttons("Не удалось изменить интеграцию. " + failure, "Включить");
    if (const char* dir = std::getenv("VELKO_SHOT_DIR")) {
      EXPECT_TRUE(velko::test::save_window_png(ui_->window(), std::string(dir) + "/explorer-failure-" +
                                                                 std::to_string(failure.size()) + ".png"));
    }
  }
}

// The registry may take seconds (under Wine it does): whatever an action takes,
// the frame after it shows its outcome without the user moving the pointer,
// also when the press and the release reach the window together.
TEST_F(ModalWindows, EveryExplorerActionIsPaintedWithoutFurtherInputHoweverLongTheRegistryTakes) {
  open_window(BlockingWindow::ExplorerDialog);
  registry_.working = [this] { ui_->wait(std::chrono::milliseconds(700)); };
  struct Step {
    const char* button;
    const char* badge;
    std::optional<const char*> message;
  };
  // Each action, the first button's place alternating between enabling and disabling.
  const Step cycle[] = {{"Включить", "Включено", "Интеграция включена."},
                        {"Восстановить", "Включено", "Регистрация восстановлена."},
                        {"Проверить", "Включено", std::nullopt},
                        {"Отключить", "Отключено", "Интеграция отключена."},
                        {"Включить", "Включено", "Интеграция включена."},
                        {"Отключить", "Отключено", "Интеграция отключена."}};
  for (int i = 0; i < 20; ++i) {
    const Step& s = cycle[i % std::size(cycle)];
    SCOPED_TRACE(testing::Message() << "click " << i + 1 << " on " << s.button);
    const auto b = ui_->find(s.button, ui::AccessRole::Button);
    ASSERT_TRUE(b) << ui_->describe();
    // The user looks at the dialog a while (tooltips have had their time), then clicks.
    ui_->move_to(velko::test::centre(*b));
    ui_->wait(std::chrono::seconds(2));
    const int frames = ui_->frame_count();
    ui_->quick_click_at(velko::test::centre(*b));
    EXPECT_TRUE(ui_->has(s.badge)) << ui_->describe();
    for (const char* m : {"Интеграция включена.", "Регистрация восстановлена.", "Интеграция отключена."})
      EXPECT_EQ(ui_->has(m), s.message && std::string_view(*s.message) == m) << m << "\n" << ui_->describe();
    // Painted at once: the press, the release with the action, and the frame that shows it.
    EXPECT_LE(ui_->frame_count() - frames, 6);
  }
  EXPECT_GE(registry_.enables + registry_.disables, 14);
}

// The same for an action that waits on a picker the user takes their time in.
TEST_F(ModalWindows, AFolderPickedInTheExportWindowIsPaintedWithoutFurtherInput) {
  import({make_clip(media_.path(), "a.mp4")});
  open_window(BlockingWindow::Export);
  ASSERT_TRUE(dialogs_);
  dialogs_->while_open = [this] { ui_->wait(std::chrono::seconds(5)); };
  dialogs_->next_folder = platform::DialogResult::chosen({media_.path()});
  const auto other = ui_->find("Другая…");
  ASSERT_TRUE(other) << ui_->describe();
  ui_->move_to(velko::test::centre(*other));
  ui_->wait(std::chrono::seconds(2));
  ui_->quick_click_at(velko::test::centre(*other));
  ASSERT_EQ(dialogs_->folders.size(), 1u);
  EXPECT_EQ(app().segment_settings.output, exporting::OutputLocation::custom_folder(media_.path()));
  const auto shown = ui_->find("Другая…");
  ASSERT_TRUE(shown) << ui_->describe();
  EXPECT_TRUE(shown->selected.value_or(false)) << "the picked folder is not shown as chosen";
}

TEST_F(ModalWindows, TheAccountWindowSignsInAndOutAndOpensItsLinks) {
  ASSERT_TRUE(ui_->click("Подключить YouTube"));
  ASSERT_TRUE(only_shown(BlockingWindow::YouTubeAccount)) << ui_->describe();
  const ImGuiWindow* account = ImGui::FindWindowByName(window_name(BlockingWindow::YouTubeAccount));
  ASSERT_TRUE(account);
  EXPECT_NEAR(account->Rect().GetCenter().y, ImGui::GetMainViewport()->GetCenter().y, 1.0f) << "it came up centred";
  const float top = account->Pos.y;
  ASSERT_TRUE(ui_->find("Войти через Google"));
  EXPECT_FALSE(ui_->find("Войти через Google")->enabled) << "no consent yet";

  ASSERT_TRUE(ui_->click("Принимаю условия и политику Velko"));
  EXPECT_TRUE(app().youtube_state.consent_given);
  ASSERT_TRUE(ui_->click("Войти через Google"));
  ASSERT_EQ(fakes_.connects.size(), 1u);
  EXPECT_TRUE(fakes_.connects[0].interactive);
  ASSERT_TRUE(ui_->click("Отмена")) << ui_->describe();
  EXPECT_TRUE(fakes_.tasks.back().cancel->load());
  EXPECT_TRUE(app().youtube_state.stopping);
  fakes_.tasks.back().close();
  // The window as the program leaves it on screen: fitted to what it holds,
  // centred across, its top edge where it was (`top`).
  const auto fitted_at = [&](float top) -> ::testing::AssertionResult {
    const ImGuiWindow* w = ImGui::FindWindowByName(window_name(BlockingWindow::YouTubeAccount));
    if (!w) return ::testing::AssertionFailure() << "no account window";
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 mid = w->Rect().GetCenter(), screen = vp->GetCenter();
    const float fit_h = w->ContentSizeIdeal.y + 2 * w->WindowPadding.y;
    if (ImAbs(mid.x - screen.x) > 1 || ImAbs(w->Pos.y - top) > 1 || ImAbs(w->Size.y - fit_h) > 1)
      return ::testing::AssertionFailure() << "window at " << w->Pos.x << "," << w->Pos.y << " of " << w->Size.x << "×"
                                           << w->Size.y << ", fitted height " << fit_h << ", top wanted at " << top;
    return ::testing::AssertionSuccess();
  };
  const float with_status = account->Size.y;
  ASSERT_TRUE(ui_->frames_until([&] { return !app().youtube_state.task; }));
  // The status row gives way to the sign-in prompt: the window takes another
  // height, with no further input, and its top edge stays.
  EXPECT_TRUE(fitted_at(top));
  EXPECT_NE(account->Size.y, with_status);

  // Links open through the shell; the section opens on a click.
  ASSERT_TRUE(ui_->click("Политика Velko"));
  ASSERT_TRUE(ui_->click("Условия Velko"));
  const float closed_h = account->Size.y;
  ASSERT_TRUE(ui_->click("Конфиденциальность и условия"));
  // The window grows downwards with the section right after the click.
  EXPECT_TRUE(fitted_at(top));
  EXPECT_GT(ImGui::FindWindowByName(window_name(BlockingWindow::YouTubeAccount))->Size.y, closed_h);
  EXPECT_TRUE(ui_->has(ui::kDataUseNotice)) << ui_->describe();
  for (const char* l : {"Условия YouTube", "Конфиденциальность Google", "Разрешения Google"}) {
    ASSERT_TRUE(ui_->click(l)) << l;
  }
  EXPECT_EQ(shell_->links,
            (std::vector<std::string>{std::string(ui::kVelkoPrivacyUrl), std::string(ui::kVelkoTermsUrl),
                                      std::string(ui::kYouTubeTermsUrl), std::string(ui::kGooglePrivacyUrl),
                                      std::string(ui::kGooglePermissionsUrl)}));

  // A connected channel: its card and the disconnection.
  app().youtube_state.channel = ui::make_connected_channel(modal_channel(), nullptr);
  ui_->settle();
  EXPECT_TRUE(ui_->has("UCkanal"));
  ASSERT_TRUE(ui_->click("Отключить Google"));
  EXPECT_EQ(fakes_.revokes, 1);
  EXPECT_EQ(app().youtube_state.task_kind, ui::TaskKind::Revoke);

  ui_->key(SDLK_ESCAPE);
  EXPECT_FALSE(app().youtube_state.account_window_open);
  ASSERT_TRUE(only_shown(BlockingWindow::None));
}

// The account window's links are Tab stops like its buttons, in the order they
// are drawn; Enter opens the one that has the focus.
TEST_F(ModalWindows, TabReachesEveryLinkOfTheAccountWindow) {
  ASSERT_TRUE(ui_->click("Подключить YouTube"));
  ASSERT_TRUE(only_shown(BlockingWindow::YouTubeAccount)) << ui_->describe();
  const auto focused = [&] {
    const auto f = ui_->focused();
    return f ? f->label : std::string();
  };
  const auto tab_to = [&](std::string_view label) {
    for (int i = 0; i < 12 && focused() != label; ++i) ui_->key(SDLK_TAB);
    return focused() == label;
  };
  ASSERT_TRUE(tab_to("Закрыть окно")) << ui_->describe();
  const std::vector<std::string> closed = {"Принимаю условия и политику Velko", "Политика Velko", "Условия Velko",
                                           "Конфиденциальность и условия", "Закрыть окно"};
  for (const std::string& label : closed) {
    ui_->key(SDLK_TAB);
    EXPECT_EQ(focused(), label);
  }

  ASSERT_TRUE(tab_to("Политика Velko"));
  ui_->key(SDLK_RETURN);
  ASSERT_TRUE(tab_to("Конфиденциальность и условия"));
  ui_->key(SDLK_RETURN);
  ASSERT_TRUE(ui_->has(ui::kDataUseNotice)) << "Enter opens the section";
  for (const char* label : {"Условия YouTube", "Конфиденциальность Google", "Разрешения Google"}) {
    ui_->key(SDLK_TAB);
    EXPECT_EQ(focused(), label);
    ui_->key(SDLK_RETURN);
  }
  if (const char* dir = std::getenv("VELKO_SHOT_DIR")) {
    EXPECT_TRUE(velko::test::save_window_png(ui_->window(), std::string(dir) + "/account-link-focused.png"));
  }
  EXPECT_EQ(shell_->links,
            (std::vector<std::string>{std::string(ui::kVelkoPrivacyUrl), std::string(ui::kYouTubeTermsUrl),
                                      std::string(ui::kGooglePrivacyUrl), std::string(ui::kGooglePermissionsUrl)}));
  EXPECT_TRUE(only_shown(BlockingWindow::YouTubeAccount));
}

// Opening "Конфиденциальность и условия" grows the account window downwards:
// the header stays under the pointer, so a second click where the first one
// was folds the section again. So at each size a user gives the main window;
// where the grown window would pass its bottom edge, the window moves up only
// as far as it must.
TEST_F(ModalWindows, ThePrivacySectionFoldsAgainUnderTheSamePointer) {
  struct Size {
    int w, h;
  };
  for (const Size size : {Size{1040, 700}, Size{800, 600}, Size{560, 500}}) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    SDL_SetWindowSize(ui_->window(), size.w, size.h);
    ui_->settle();
    ASSERT_TRUE(ui_->click("Подключить YouTube"));
    ASSERT_TRUE(only_shown(BlockingWindow::YouTubeAccount)) << ui_->describe();
    const ImGuiWindow* w = ImGui::FindWindowByName(window_name(BlockingWindow::YouTubeAccount));
    ASSERT_TRUE(w);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float top = w->Pos.y, closed_h = w->Size.y;
    const auto header = ui_->find("Конфиденциальность и условия");
    ASSERT_TRUE(header) << ui_->describe();
    const ImVec2 at = velko::test::centre(*header);

    ui_->click_at(at);
    ASSERT_TRUE(ui_->has(ui::kDataUseNotice)) << ui_->describe();
    if (const char* dir = std::getenv("VELKO_SHOT_DIR")) {
      EXPECT_TRUE(velko::test::save_window_png(
          ui_->window(), std::string(dir) + "/account-privacy-open-" + std::to_string(size.h) + ".png"));
    }
    EXPECT_GT(w->Size.y, closed_h) << "the window did not grow with the section";
    // Its top edge holds, unless the window would pass the bottom of the main one.
    const float bottom = vp->Pos.y + vp->Size.y;
    const float kept = std::max(vp->Pos.y, std::min(top, bottom - w->Size.y));
    EXPECT_NEAR(w->Pos.y, kept, 1.0f) << "the window was at " << top << ", now at " << w->Pos.y << ", "
                                      << w->Size.y << " high";
    EXPECT_LE(w->Pos.y + w->Size.y, bottom + 1.0f);
    const auto opened = ui_->find("Конфиденциальность и условия");
    ASSERT_TRUE(opened);
    EXPECT_NEAR(opened->min.y - header->min.y, w->Pos.y - top, 1.0f) << "the header moved within the window";
    if (top + w->Size.y <= bottom) {
      EXPECT_NEAR(opened->min.y, header->min.y, 0.5f) << "the header left the pointer";
    }

    ui_->click_at(at);
    EXPECT_FALSE(ui_->has(ui::kDataUseNotice)) << "a second click where the first one was did not fold the section";
    ui_->key(SDLK_ESCAPE);
    ASSERT_TRUE(only_shown(BlockingWindow::None));
  }
}

TEST_F(ModalWindows, TheUploadWindowTakesTheFormAndStartsTheUpload) {
  import({make_clip(media_.path(), "клип.mp4")});
  app().youtube_state.channel = ui::make_connected_channel(modal_channel(), nullptr);
  open_window(BlockingWindow::YouTubeUpload);
  EXPECT_TRUE(ui_->has("Файл: клип.mp4")) << ui_->describe();
  EXPECT_FALSE(ui_->find("Загрузить на YouTube")->enabled) << "no audience chosen";

  // The title: the field holds the file's stem; replace it.
  ASSERT_TRUE(ui_->click("Название", ui::AccessRole::TextField));
  ui_->key(SDLK_a, KMOD_CTRL);
  ui_->type_text("Мой ролик");
  ASSERT_TRUE(ui_->click("Описание", ui::AccessRole::TextField));
  ui_->type_text("Первая строка");
  ASSERT_TRUE(click_last("Для детей"));
  EXPECT_EQ(app().youtube_state.form.title, "Мой ролик");
  EXPECT_EQ(app().youtube_state.form.description, "Первая строка");
  EXPECT_EQ(app().youtube_state.audience, std::optional<bool>(true));

  // The privacy list: open it and choose.
  ASSERT_TRUE(ui_->click("Приватный"));
  ASSERT_TRUE(ui_->click("Открытый")) << ui_->describe();
  EXPECT_EQ(app().youtube_state.form.privacy, youtube::Privacy::Public);
  EXPECT_TRUE(only_shown(BlockingWindow::YouTubeUpload)) << "choosing from the list keeps the window";

  ASSERT_TRUE(click_last("Условиям YouTube"));
  ASSERT_FALSE(shell_->links.empty());
  EXPECT_EQ(shell_->links.back(), ui::kYouTubeTermsUrl);

  ASSERT_TRUE(ui_->find("Загрузить на YouTube")->enabled);
  ASSERT_TRUE(ui_->click("Загрузить на YouTube"));
  ASSERT_EQ(fakes_.uploads.size(), 1u);
  EXPECT_EQ(fakes_.uploads[0].channel_id, "UCkanal");
  EXPECT_EQ(fakes_.uploads[0].metadata.title, "Мой ролик");
  EXPECT_EQ(fakes_.uploads[0].metadata.description, "Первая строка");
  EXPECT_TRUE(fakes_.uploads[0].metadata.made_for_kids);
  EXPECT_EQ(fakes_.uploads[0].metadata.privacy, youtube::Privacy::Public);

  // While it runs, nothing closes the window; "Отмена" asks the worker to stop.
  ui_->key(SDLK_ESCAPE);
  EXPECT_TRUE(app().youtube_state.upload_window_open);
  ASSERT_TRUE(ui_->click("Отмена"));
  EXPECT_TRUE(fakes_.tasks.back().cancel->load());
  fakes_.tasks.back().close();
  ASSERT_TRUE(ui_->frames_until([&] { return !app().youtube_state.task; }));
  const auto close = std::find_if(ui_->nodes().begin(), ui_->nodes().end(), [](const ui::AccessNode& n) {
    return n.label == "Закрыть" && n.min.y > 60;  // the window's, not the title bar's
  });
  ASSERT_NE(close, ui_->nodes().end()) << ui_->describe();
  ui_->click_at(velko::test::centre(*close));
  EXPECT_FALSE(app().youtube_state.upload_window_open);
  ASSERT_TRUE(only_shown(BlockingWindow::None));
}

// Without a channel the upload window offers "Подключить канал": the account
// window comes over it, and the upload window returns when that one closes.
// After an upload the window offers the watch link and copies it.
TEST_F(ModalWindows, TheUploadWindowConnectsAChannelAndEndsWithTheLink) {
  import({make_clip(media_.path(), "клип.mp4")});
  open_window(BlockingWindow::YouTubeUpload);
  ASSERT_TRUE(ui_->click("Подключить канал")) << ui_->describe();
  ASSERT_TRUE(only_shown(BlockingWindow::YouTubeAccount)) << ui_->describe();
  EXPECT_TRUE(app().youtube_state.upload_window_open) << "the upload window waits under it";
  app().youtube_state.channel = ui::make_connected_channel(modal_channel(), nullptr);
  ui_->settle();
  ASSERT_TRUE(ui_->click("Закрыть окно"));
  ASSERT_TRUE(only_shown(BlockingWindow::YouTubeUpload)) << ui_->describe();

  ASSERT_TRUE(click_last("Не для детей"));
  EXPECT_EQ(app().youtube_state.audience, std::optional<bool>(false));
  ASSERT_TRUE(ui_->click("Загрузить на YouTube"));
  ASSERT_EQ(fakes_.uploads.size(), 1u);
  EXPECT_FALSE(fakes_.uploads[0].metadata.made_for_kids);
  fakes_.tasks.back().send(youtube::event::Progress{4'000'000, 8'000'000});
  ASSERT_TRUE(ui_->frames_until([&] { return ui_->has("4.0 / 8.0 МБ"); })) << ui_->describe();
  fakes_.tasks.back().send(
      youtube::event::Uploaded{youtube::UploadedVideo{"https://www.youtube.com/watch?v=abc", youtube::Privacy::Public}});
  ASSERT_TRUE(ui_->frames_until([&] { return ui_->has("Видео загружено"); }));
  EXPECT_TRUE(ui_->has("Доступ: Открытый"));
  ASSERT_TRUE(ui_->click("https://www.youtube.com/watch?v=abc"));
  EXPECT_EQ(shell_->links.back(), "https://www.youtube.com/watch?v=abc");
  ASSERT_TRUE(ui_->click("Копировать ссылку"));
  EXPECT_EQ(fakes_.clipboard, std::vector<std::string>{"https://www.youtube.com/watch?v=abc"});
  EXPECT_TRUE(ui_->has("Ссылка скопирована"));
  ui_->key(SDLK_ESCAPE);
  EXPECT_FALSE(app().youtube_state.upload_window_open);
  ASSERT_TRUE(only_shown(BlockingWindow::None));
}

TEST_F(ModalWindows, ABuildWithoutAGoogleClientSaysSoInTheAccountWindow) {
  ui_.reset();
  with_client_ = false;
  SetUp();
  ASSERT_TRUE(ui_->click("Подключить YouTube"));
  ASSERT_TRUE(only_shown(BlockingWindow::YouTubeAccount));
  EXPECT_TRUE(ui_->has("В этой сборке отсутствует клиент YouTube.")) << ui_->describe();
  EXPECT_FALSE(ui_->has("Войти через Google"));
}

// "Авто" brings its window to the front when the log window covers it; the
// settings strip takes the privacy, the audience and the terms link.
TEST_F(ModalWindows, TheAutoButtonBringsTheAutoWindowToTheFront) {
  import({make_clip(media_.path(), "a.mp4")});
  ASSERT_TRUE(ui_->click("Авто"));
  ASSERT_TRUE(app().auto_scenario.window_open);
  ASSERT_TRUE(ui_->click("Журнал"));
  ImGuiWindow* auto_window = ImGui::FindWindowByName("Авто · Velko###velko-auto-window");
  ASSERT_NE(auto_window, nullptr);
  const ImVec2 mid(auto_window->Pos.x + auto_window->Size.x * 0.5f, auto_window->Pos.y + auto_window->Size.y * 0.5f);
  auto on_top_at_mid = [&] {
    ui_->move_to(mid);
    const ImGuiWindow* h = GImGui->HoveredWindow;
    return h ? std::string(h->RootWindow->Name) : std::string();
  };
  ASSERT_NE(on_top_at_mid().find("velko-log"), std::string::npos) << "the log window covers it";
  ASSERT_TRUE(ui_->click("Авто"));
  EXPECT_NE(on_top_at_mid().find("velko-auto-window"), std::string::npos);
  EXPECT_TRUE(app().log_window_open);
}

// The Auto window's buttons: "Остановить" stops the upload once; a full run
// leaves the link, which opens and is copied again.
TEST_F(ModalWindows, TheAutoWindowStopsARunAndKeepsTheLinkOfAFullOne) {
  import({make_clip(media_.path(), "a.mp4")});
  app().youtube_state.channel = ui::make_connected_channel(modal_channel(), nullptr);
  ui_->settle();
  auto uploading = [&] { return std::holds_alternative<ui::AutoUploading>(app().auto_scenario.phase); };

  ASSERT_TRUE(ui_->click("Авто"));
  ASSERT_TRUE(ui_->frames_until(uploading)) << ::testing::PrintToString(app().auto_scenario.message);
  ASSERT_TRUE(ui_->find("Остановить")) << ui_->describe();
  ASSERT_TRUE(ui_->click("Остановить"));
  EXPECT_TRUE(app().auto_scenario.stop_requested);
  EXPECT_TRUE(fakes_.tasks.back().cancel->load());
  ASSERT_TRUE(ui_->find("Остановить"));
  EXPECT_FALSE(ui_->find("Остановить")->enabled) << "one stop is enough";
  fakes_.tasks.back().close();
  ASSERT_TRUE(ui_->frames_until([&] { return !app().auto_scenario.running(); }));

  // A run to its end: the link is copied, the report form opens, the link stays.
  const std::string link = "https://www.youtube.com/watch?v=auto";
  ASSERT_TRUE(ui_->click("Авто"));
  ASSERT_TRUE(ui_->frames_until(uploading, std::chrono::seconds(120)));
  fakes_.tasks.back().send(youtube::event::Uploaded{youtube::UploadedVideo{link, youtube::Privacy::Unlisted}});
  ASSERT_TRUE(ui_->frames_until([&] { return app().auto_scenario.step == 4; }, std::chrono::seconds(120)))
      << ::testing::PrintToString(app().auto_scenario.message);
  EXPECT_EQ(copied_, std::vector<std::string>{link});
  ASSERT_FALSE(shell_->links.empty());
  EXPECT_EQ(shell_->links.back(), app().settings.report_form_url);
  EXPECT_TRUE(ui_->has("Фактический доступ: По ссылке")) << ui_->describe();
  EXPECT_FALSE(ui_->has("Остановить"));
  ASSERT_TRUE(ui_->click(link));
  EXPECT_EQ(shell_->links.back(), link);
  ASSERT_TRUE(ui_->click("Копировать ссылку ещё раз"));
  EXPECT_EQ(copied_, (std::vector<std::string>{link, link}));
}

TEST_F(ModalWindows, TheAutoStripTakesPrivacyAudienceAndItsLink) {
  import({make_clip(media_.path(), "a.mp4")});
  app().youtube_state.channel = ui::make_connected_channel(modal_channel(), nullptr);
  ui_->settle();
  ASSERT_TRUE(ui_->has("Авто · канал Мой канал · доступ")) << ui_->describe();
  ASSERT_TRUE(ui_->click("По ссылке"));
  ASSERT_TRUE(ui_->click("Приватный")) << ui_->describe();
  EXPECT_EQ(app().auto_scenario.privacy, youtube::Privacy::Private);
  ASSERT_TRUE(ui_->click("Для детей"));
  EXPECT_TRUE(app().auto_scenario.made_for_kids);
  ASSERT_TRUE(ui_->click("Условиям YouTube"));
  ASSERT_FALSE(shell_->links.empty());
  EXPECT_EQ(shell_->links.back(), ui::kYouTubeTermsUrl);
}

// The Join mode's "Добавить видео": a picker that cannot open and a file that
// does not import both say so inside the export window, which covers the
// problem list.
TEST_F(ModalWindows, JoinAddVideoFailuresShowInTheExportWindow) {
  import({make_clip(media_.path(), "a.mp4")});
  open_window(BlockingWindow::Export);
  ASSERT_TRUE(ui_->click("Склейка"));

  dialogs_->next_files = platform::DialogResult::failed("Окно выбора файлов не открылось. Код 5.");
  ASSERT_TRUE(ui_->click("Добавить видео")) << ui_->describe();
  EXPECT_EQ(dialogs_->opened, 1);
  EXPECT_TRUE(ui_->has("Окно выбора файлов не открылось. Код 5.")) << ui_->describe();
  EXPECT_TRUE(app().notices.empty()) << "reported behind the window";

  const fs::path junk = media_.path() / platform::path_from_utf8("не видео.mp4");
  velko::test::write_file(junk, "это не видео");
  platform::DialogResult chosen;
  chosen.kind = platform::DialogResult::Kind::Chosen;
  chosen.paths = {junk};
  dialogs_->next_files = chosen;
  ASSERT_TRUE(ui_->click("Добавить видео"));
  ASSERT_TRUE(ui_->frames_until([&] { return app().import_batches.empty() && !app().import_failures.empty(); }));
  ASSERT_TRUE(app().export_message);
  EXPECT_EQ(app().export_message->rfind("Импорт «не видео.mp4» завершился ошибкой. ", 0), 0u) << *app().export_message;
  EXPECT_TRUE(ui_->has(*app().export_message)) << ui_->describe();
  ASSERT_TRUE(only_shown(BlockingWindow::Export));
}

// Escape closes the export window also from one of its text fields.
TEST_F(ModalWindows, EscapeInAnExportTextFieldClosesTheWindow) {
  import({make_clip(media_.path(), "a.mp4")});
  open_window(BlockingWindow::Export);
  ASSERT_TRUE(ui_->click("Разделение"));
  const auto field = ui_->find("00:10:00.000", ui::AccessRole::TextField);
  ASSERT_TRUE(field) << ui_->describe();
  ui_->click_at(velko::test::centre(*field));
  ui_->type_text("1");
  ASSERT_TRUE(ImGui::IsAnyItemActive());
  ui_->key(SDLK_ESCAPE);
  EXPECT_FALSE(app().export_window_open);
  ASSERT_TRUE(only_shown(BlockingWindow::None));
}

// One blocking window over the main window, held open for a screenshot (not run by default):
//   velko_app_tests --gtest_also_run_disabled_tests --gtest_filter=ModalWindows.DISABLED_Shot
// VELKO_SHOT_WINDOW: export, join, explorer, account, upload or auto (default export);
// VELKO_SHOT_THEME=light switches the theme; VELKO_SHOT_SECONDS (default 6) it stays.
TEST_F(ModalWindows, DISABLED_Shot) {
  import({make_clip(media_.path(), "Отпуск на море.mp4"), make_clip(media_.path(), "Интервью.mp4")});
  app().youtube_state.channel = ui::make_connected_channel(modal_channel(), nullptr);
  ui_->settle();
  const char* theme = std::getenv("VELKO_SHOT_THEME");
  if (theme && std::string(theme) == "light") {
    ASSERT_TRUE(ui_->click("Светлая тема"));
  }
  const char* env = std::getenv("VELKO_SHOT_WINDOW");
  const std::string what = env ? env : "export";
  if (what == "export" || what == "join") {
    open_window(BlockingWindow::Export);
    if (what == "join") {
      ASSERT_TRUE(ui_->click("Склейка"));
    }
  } else if (what == "explorer") {
    open_window(BlockingWindow::ExplorerDialog);
    ASSERT_TRUE(ui_->click("Включить"));
  } else if (what == "account") {
    app().youtube_state.channel.reset();
    ui_->settle();
    open_window(BlockingWindow::YouTubeAccount);
  } else if (what == "upload") {
    open_window(BlockingWindow::YouTubeUpload);
  } else if (what == "auto") {
    ASSERT_TRUE(ui_->click("Авто"));
    ASSERT_TRUE(ui_->click("Журнал"));
    ASSERT_TRUE(ui_->click("Авто"));
  }
  const char* secs = std::getenv("VELKO_SHOT_SECONDS");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs ? std::atoi(secs) : 6);
  ui_->move_to(ImVec2(1000, 690));
  while (std::chrono::steady_clock::now() < end) {
    ui_->frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

}  // namespace
}  // namespace velko::app
