// Hand-overs from second starts to an App whose window is busy or closing:
// a real pipe server in this process, real second starts of the start-up code.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app_fixture.hpp"
#include "hand_over_support.hpp"
#include "hand_over_window.hpp"
#include "common/text.hpp"
#include "launch/ipc.hpp"
#include "launch/state.hpp"
#include "platform/instance.hpp"
#include "support/first_instance.hpp"
#include "support/gallery.hpp"
#include "support/gate.hpp"
#include "support/ui_driver.hpp"

namespace velko::app::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pipe, mutex and state file of the instance whose APPDATA is `appdata`.
launch::InstanceNames names_for(const fs::path& appdata) {
  const fs::path folder = fs::absolute(appdata / "app.velko.desktop");
  return launch::instance_names(folder, launch::fnv1a64(launch::current_key_text(folder)));
}

// The first instance as `run` makes it, for second starts whose APPDATA is `appdata`.
std::unique_ptr<launch::IpcServer> first_instance_for(const fs::path& appdata) {
  const fs::path folder = fs::absolute(appdata / "app.velko.desktop");
  const auto names = names_for(appdata);
#ifndef _WIN32
  EXPECT_TRUE(launch::prepare_launch_folder(launch::launch_folder(folder), true).ok());
#endif
  auto lock = platform::acquire_instance_lock(names.mutex);
  EXPECT_TRUE(lock.lock);
  auto pipe = launch::create_pipe(names.pipe, true);
  EXPECT_TRUE(pipe.ok());
  const auto token = launch::new_token();
  EXPECT_TRUE(token);
  if (!lock.lock || !pipe.ok() || !token) return nullptr;
  auto shared = std::make_shared<launch::IpcShared>();
  shared->token = *token;
  EXPECT_TRUE(launch::publish_state_file(names.state_file, *token).ok());
  auto thread = launch::spawn_ipc_thread(names.pipe, launch::IpcTimeouts{}, shared, std::move(pipe).value());
  EXPECT_TRUE(thread.ok());
  if (!thread.ok()) return nullptr;
  return std::make_unique<launch::IpcServer>(std::move(lock.lock), names.state_file, shared,
                                             std::move(thread).value(), *token, names.pipe);
}

// A picker that holds the window's thread until the test lets it go (30 s at
// most) and then is cancelled. Linux: a stand-in zenity on PATH, run through
// the program's own picker code; elsewhere a picker of the test's own.
class HeldPicker {
 public:
  HeldPicker() {
#ifndef _WIN32
    const fs::path script = dir_.path() / "zenity";
    velko::test::write_file(script, "#!/bin/sh\n: > '" + platform::path_to_utf8(dir_.path() / "opened") +
                                        "'\ni=0\nwhile [ ! -e '" + platform::path_to_utf8(dir_.path() / "release") +
                                        "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\nexit 1\n");
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (platform::path_to_utf8(dir_.path()) + ":" + old_path_).c_str(), 1);
    if (!std::getenv("DISPLAY")) setenv("DISPLAY", ":0", 1);
#endif
  }
  ~HeldPicker() {
    release();
#ifndef _WIN32
    setenv("PATH", old_path_.c_str(), 1);
#endif
  }

  std::unique_ptr<platform::FileDialogs> dialogs() {
#ifndef _WIN32
    return platform::system_file_dialogs();
#else
    return std::make_unique<Dialogs>(*this);
#endif
  }
  bool wait_open() {
#ifndef _WIN32
    return velko::test::eventually([&] { return fs::exists(dir_.path() / "opened"); }, 30000ms);
#else
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 30s, [&] { return open_; });
#endif
  }
  void release() {
#ifndef _WIN32
    if (!fs::exists(dir_.path() / "release")) velko::test::write_file(dir_.path() / "release", "");
#else
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
#endif
  }

 private:
#ifdef _WIN32
  class Dialogs final : public platform::FileDialogs {
   public:
    explicit Dialogs(HeldPicker& p) : p_(p) {}
    platform::DialogResult open_files(const platform::OpenFilesDialog&) override {
      std::unique_lock lock(p_.m_);
      p_.open_ = true;
      p_.cv_.notify_all();
      p_.cv_.wait_for(lock, 30s, [&] { return p_.released_; });
      return platform::DialogResult::cancelled();
    }
    platform::DialogResult pick_folder(const platform::PickFolderDialog&) override {
      return platform::DialogResult::cancelled();
    }

   private:
    HeldPicker& p_;
  };
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false, released_ = false;
#endif
  velko::test::TempDir dir_;
  std::string old_path_;
};

// The add-video picker holds the window's thread: a second start is answered
// at once and ends with 0 while the picker is still open, and the window opens
// its file when the picker closes.
TEST(AppHandOver, ASecondStartWhileThePickerIsOpenEndsAtOnceAndTheFileOpensAfter) {
  velko::test::TempDir appdata;
  HeldPicker picker;
  AppOptions o;
  o.make_server = [&] { return first_instance_for(appdata.path()); };
  o.make_dialogs = [&] { return picker.dialogs(); };
  AppHarness h(o);
  ASSERT_TRUE(h.app->ipc);
  const fs::path clip = abs_path("v/clip.mp4");

  auto second = std::async(std::launch::async, [&] {
    EXPECT_TRUE(picker.wait_open()) << "the picker did not open";
    const auto started = Clock::now();
    auto out = velko::test::run_start(appdata.path(), {platform::to_os("--open"), clip.native()});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    picker.release();  // only now: the start ended while the picker held the window
    return std::pair(out, took);
  });
  h.app->open_add_video_dialog(false);  // returns when the picker is let go
  const auto [out, took] = second.get();
  std::printf("the second start took %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_EQ(out.status.code, 0) << out.err;
  EXPECT_EQ(out.err, "");

  std::optional<media::ImportBatch> batch;
  ASSERT_TRUE(drive_until([&] { h.frame(); }, [&] { return (batch = h.sent()).has_value(); }));
  EXPECT_EQ(*batch, media::ImportBatch{clip});
  EXPECT_GE(h.window.fronts, 1);
  h.probed(clip, clip);
  ASSERT_TRUE(drive_until([&] { h.frame(); }, [&] { return h.app->library.size() == 1; }));
  EXPECT_EQ(h.app->selected, std::optional<std::size_t>(0));
}

// A close at each moment of a hand-over answered "Accepted": the window stays,
// says why (not as a problem), and shows the file (or its failure) when the
// import is done, or a Join's window once its list is taken in. Until a frame
// on the screen has shown it, a close still waits; the line goes then, not
// before. A close after that closes.
TEST(AppHandOver, ACloseAtEveryStageOfAnAcceptedHandOverKeepsTheWindowUntilTheFileIsShown) {
  enum class Stage {
    Answering,
    Queued,
    TakenBehindAnImport,
    ReadInOverFrames,
    Importing,
    Imported,
    ImportFailed,
    JoinTakenIn
  };
  const std::pair<Stage, const char*> stages[] = {
      {Stage::Answering, "between \"Accepted\" and queueing"},
      {Stage::Queued, "queued at the server"},
      {Stage::TakenBehindAnImport, "taken, behind the user's import"},
      {Stage::ReadInOverFrames, "taken, read in over frames"},
      {Stage::Importing, "its import runs"},
      {Stage::Imported, "imported, the answer not yet taken"},
      {Stage::ImportFailed, "its import failed, the answer not yet taken"},
      {Stage::JoinTakenIn, "a Join imported, its list taken in before its window opens"},
  };
  for (const auto& [stage, name] : stages) {
    SCOPED_TRACE(name);
    AppHarness h;
    const fs::path clip = abs_path("v/handed.mp4");
    const bool join = stage == Stage::JoinTakenIn;
    launch::LaunchRequest request{{clip.native()}, join ? launch::LaunchKind::Join : launch::LaunchKind::Open};
    // A Join longer than the Join window takes in per frame.
    const std::size_t more = stage == Stage::ReadInOverFrames ? kLaunchPathsPerFrame : join ? ui::JoinView::kSlice : 0;
    for (std::size_t i = 0; i < more; ++i)
      request.paths.push_back(abs_path("many/" + std::to_string(i) + ".mp4").native());
    const bool fails = stage == Stage::ImportFailed;
    std::optional<media::ImportBatch> users;  // the user's own import, answered after the close

    switch (stage) {
      case Stage::Answering: {
        std::lock_guard lock(h.ipc_shared->queue_mutex);
        ++h.ipc_shared->answering;
        break;
      }
      case Stage::TakenBehindAnImport:
        h.app->queue_import({abs_path("v/users.mp4")}, false);
        users = h.sent();
        ASSERT_TRUE(users);
        ASSERT_TRUE(launch::push_launch_request(*h.ipc_shared, request));
        h.frame();
        ASSERT_EQ(h.app->pending_launches.size(), 1u);
        break;
      case Stage::ReadInOverFrames:
        ASSERT_TRUE(launch::push_launch_request(*h.ipc_shared, request));
        h.frame();
        ASSERT_TRUE(h.app->launch_intake);
        break;
      case Stage::Queued:
        ASSERT_TRUE(launch::push_launch_request(*h.ipc_shared, request));
        break;
      case Stage::JoinTakenIn:
        ASSERT_TRUE(launch::push_launch_request(*h.ipc_shared, request));
        ASSERT_TRUE(carry_on(h, clip, false, [&] { return h.app->join_opening; }, true));
        ASSERT_FALSE(h.app->join_view.ready());
        ASSERT_FALSE(h.app->export_window_open);
        break;
      case Stage::Importing:
      case Stage::Imported:
      case Stage::ImportFailed: {
        ASSERT_TRUE(launch::push_launch_request(*h.ipc_shared, request));
        h.frame();
        const auto batch = h.sent();
        ASSERT_EQ(batch, media::ImportBatch{clip});
        if (stage == Stage::Imported) h.probed(clip, clip);
        if (stage == Stage::ImportFailed) h.failed(clip, "Выберите непустой видеофайл.");
        if (stage != Stage::Importing) h.batch_done();
        break;
      }
    }

    EXPECT_FALSE(h.app->agree_to_close()) << "closed with the hand-over unfinished";
    EXPECT_TRUE(h.app->stayed_for_hand_over) << "a refused close says why";
    EXPECT_FALSE(h.app->agree_to_close());
    expect_stay_is_no_problem(h);

    if (stage == Stage::Answering) {
      // The server writes its "Accepted" and queues the request.
      {
        std::lock_guard lock(h.ipc_shared->queue_mutex);
        --h.ipc_shared->answering;
        h.ipc_shared->queue.push_back(request);
      }
      launch::notify_waker(*h.ipc_shared);
    }
    if (stage == Stage::Importing) {
      h.probed(clip, clip);
      h.batch_done();
    }
    if (users) answer(h, *users, clip, fails);
    const std::string failed_open = "Не удалось открыть файл из Проводника.";
    bool shown_while_waiting = true;
    ASSERT_TRUE(carry_on(
        h, clip, fails,
        [&] {
          const bool shown =
              !h.app->explorer_action && !h.app->launch_intake && h.app->pending_launches.empty() &&
              (fails ? notice_count(h, failed_open) == 1 : in_library(h, clip)) &&
              (!join || (h.app->export_window_open && h.app->join_list.paths.size() == request.paths.size()));
          if (!shown && !h.app->stayed_for_hand_over) shown_while_waiting = false;
          return shown;
        },
        join));
    EXPECT_TRUE(shown_while_waiting) << "the line went while the file was on its way";
    EXPECT_TRUE(h.app->stayed_for_hand_over) << "the line went before a frame showed the file";
    EXPECT_FALSE(h.app->agree_to_close()) << "closed before a frame on the screen showed the file";
    // The frame that shows it, and the next one without the line.
    int painted = 0;
    ASSERT_TRUE(drive_until(
        [&] {
          h.painted_frame();
          ++painted;
        },
        [&] { return !h.app->stayed_for_hand_over; }));
    EXPECT_GE(painted, 2) << "the line went with the frame that showed the file";
    expect_stay_is_no_problem(h);
    if (!fails) {
      ASSERT_TRUE(h.app->selected);
      EXPECT_EQ(h.app->library[*h.app->selected].path, clip) << "the handed-over file is the one shown";
    }
    EXPECT_TRUE(h.app->agree_to_close()) << "a close once the file is shown closes";
    EXPECT_FALSE(launch::push_launch_request(*h.ipc_shared, request)) << "a closing window accepts nothing more";
  }
}

// The request of this start promised nothing to another process: a close
// while it is taken in closes, wherever it stands; a hand-over beside it
// still holds the window.
TEST(AppHandOver, ACloseWhileTheStartsOwnRequestIsTakenInCloses) {
  const fs::path own = abs_path("v/own.mp4");
  enum class Stage { Waiting, ReadInOverFrames, Importing, JoinTakenIn };
  for (const Stage stage : {Stage::Waiting, Stage::ReadInOverFrames, Stage::Importing, Stage::JoinTakenIn}) {
    for (const bool hand_over_too : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(stage)) + (hand_over_too ? " with a hand-over" : ""));
      launch::LaunchRequest request{{own.native()}, launch::LaunchKind::Open};
      if (stage == Stage::ReadInOverFrames)
        for (std::size_t i = 0; i < kLaunchPathsPerFrame; ++i)
          request.paths.push_back(abs_path("many/" + std::to_string(i) + ".mp4").native());
      if (stage == Stage::JoinTakenIn) {
        // More paths than the Join window takes in per frame.
        request.kind = launch::LaunchKind::Join;
        for (std::size_t i = 0; i < ui::JoinView::kSlice; ++i)
          request.paths.push_back(abs_path("many/" + std::to_string(i) + ".mp4").native());
      }
      AppHarness h(AppOptions{}.with_initial(request));
      if (stage != Stage::Waiting) h.frame();
      if (stage == Stage::ReadInOverFrames) {
        ASSERT_TRUE(h.app->launch_intake);
      }
      if (stage == Stage::Importing) {
        ASSERT_TRUE(h.sent());
      }
      if (stage == Stage::JoinTakenIn) {
        ASSERT_TRUE(carry_on(h, own, false, [&] { return h.app->join_opening; }, true));
        ASSERT_FALSE(h.app->join_view.ready());
      }
      if (hand_over_too) {
        h.hand_over(launch::LaunchKind::Open, {abs_path("v/handed.mp4")});
        h.frame();
      }
      EXPECT_EQ(h.app->agree_to_close(), !hand_over_too);
      EXPECT_EQ(h.app->stayed_for_hand_over, hand_over_too);
    }
  }
}

// The import line counts a hand-over from the moment it arrives, also while
// it waits behind the user's own import, and then counts on over both: its
// total never shrinks and its count only rises until everything is in. Also
// for a request read in over several frames after the user's import ended.
TEST(AppHandOver, TheImportLineCountsAHandOverWaitingBehindTheUsersImport) {
  for (const std::size_t n : {std::size_t{3}, kLaunchPathsPerFrame + 1}) {
    SCOPED_TRACE(std::to_string(n) + " paths handed over");
    AppHarness h;
    h.app->queue_import({abs_path("v/users.mp4")}, false);
    const auto users = h.sent();
    ASSERT_TRUE(users);
    std::vector<fs::path> handed;
    for (std::size_t i = 0; i < n; ++i) handed.push_back(abs_path("v/" + std::to_string(i) + ".mp4"));
    h.hand_over(launch::LaunchKind::Join, handed);
    h.frame();
    using Line = std::pair<std::uint64_t, std::uint64_t>;  // "{done} из {queued}"
    const auto line = [&]() -> std::optional<Line> {
      const ui::ImportProgress p = h.app->import_progress();
      if (!ui::import_in_progress(p)) return std::nullopt;
      return Line{p.done, p.queued};
    };
    EXPECT_EQ(line(), Line(0, n + 1)) << "the hand-over waiting behind the user's import";
    h.probed((*users)[0], (*users)[0]);
    h.batch_done();
    std::optional<media::ImportBatch> batch;
    int frames = 0;
    ASSERT_TRUE(drive_until(
        [&] {
          h.frame();
          ++frames;
          EXPECT_EQ(line(), Line(1, n + 1)) << "the user's import done, the hand-over on its way; frame " << frames;
        },
        [&] { return (batch = h.sent()).has_value(); }));
    EXPECT_EQ(batch->size(), n);
    for (std::size_t i = 0; i + 1 < handed.size(); ++i) h.probed(handed[i], handed[i]);
    std::uint64_t done = 1;
    ASSERT_TRUE(drive_until(
        [&] {
          h.frame();
          const auto now = line();
          ASSERT_TRUE(now);
          EXPECT_EQ(now->second, n + 1);
          EXPECT_GE(now->first, done) << "the count ran backwards";
          done = now->first;
        },
        [&] { return done == n; }));
    h.probed(handed.back(), handed.back());
    h.batch_done();
    ASSERT_TRUE(drive_until(
        [&] {
          h.frame();
          if (const auto now = line()) {
            EXPECT_EQ(*now, Line(n + 1, n + 1)) << "the Join's list being taken in";
          }
        },
        [&] { return h.app->export_window_open; }));
    EXPECT_EQ(line(), std::nullopt) << "everything is in";
    EXPECT_EQ(h.app->import_queued, 0u) << "the counts start again once everything is in";
    EXPECT_EQ(h.app->import_done, 0u);
  }
}

TEST(AppHandOver, ACloseWithNothingWaitingIsAgreedAtOnce) {
  AppHarness h;
  EXPECT_TRUE(h.app->agree_to_close());
  EXPECT_FALSE(launch::push_launch_request(*h.ipc_shared, launch::LaunchRequest{{}, launch::LaunchKind::Open}));
}

// Through the real window: the system asks it to close (Alt+F4) while a
// hand-over waits at the server. The window stays, opens the file, and closes
// when asked again.
TEST(AppHandOverWindow, AQuitWithAHandOverWaitingKeepsTheWindowUntilTheFileIsOpen) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  velko::test::TempDir settings, media;
  const fs::path clip = velko::test::make_clip(media.path(), "клип.mp4");
  auto shared = std::make_shared<launch::IpcShared>();
  App* app = nullptr;
  velko::test::UiDriver ui([&](CreationContext& ctx) -> std::unique_ptr<FrameHooks> {
    AppDeps deps = velko::test::window_app_deps(settings.path());
    deps.clock = velko::test::loop_clock();
    auto a = std::make_unique<App>(ctx, std::make_unique<launch::IpcServer>(shared), std::nullopt, std::move(deps));
    app = a.get();
    return a;
  });
  ASSERT_TRUE(ui.ok()) << ui.error();
  auto quit = [] {
    SDL_Event ev{};
    ev.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
  };
  ASSERT_TRUE(launch::push_launch_request(*shared, launch::LaunchRequest{{clip.native()}, launch::LaunchKind::Open}));
  quit();
  EXPECT_TRUE(ui.frame()) << "closed with an accepted hand-over waiting";
  EXPECT_FALSE(ui.closed());
  ASSERT_TRUE(ui.frames_until([&] { return app->library.size() == 1 && !app->explorer_action; }));
  EXPECT_EQ(app->library[0].file_name, "клип.mp4");
  EXPECT_EQ(ui.window_calls().back(), "bring_to_front");
  // On the screen, but not yet for a second.
  quit();
  EXPECT_TRUE(ui.frame()) << "closed before the file had been in sight for a second";
  see_for_a_second(ui);
  quit();
  EXPECT_FALSE(ui.frame());
  EXPECT_TRUE(ui.closed());
  EXPECT_FALSE(launch::push_launch_request(*shared, launch::LaunchRequest{{}, launch::LaunchKind::Open}));
}

// The window's waker as the pipe server calls it, holding the server's
// thread at each call until the test lets it go: the test paints the window
// between the steps of a hand-over.
class HeldWaker {
 public:
  std::function<void()> callback(Repaint wake) {
    return [s = state_, wake] {
      wake.request();
      std::unique_lock lock(s->m);
      const int call = ++s->calls;
      s->cv.notify_all();
      s->cv.wait(lock, [&] { return s->all || s->released >= call; });
    };
  }
  // Waits until the server's thread is held at its `call`-th call.
  bool held_at(int call) {
    std::unique_lock lock(state_->m);
    return state_->cv.wait_for(lock, std::chrono::seconds(60), [&] { return state_->calls >= call; });
  }
  void let_go(int call) {
    std::lock_guard lock(state_->m);
    state_->released = call;
    state_->cv.notify_all();
  }
  ~HeldWaker() {
    std::lock_guard lock(state_->m);
    state_->all = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0, released = 0;
    bool all = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A second start answered "Accepted" shows in the window's next frame, with
// its request's count, while the server still takes the paths in; as it
// takes them the bar moves on; then the batch goes to the import worker. At
// the wire's largest request too.
TEST(AppHandOverWindow, AHandOverShowsInTheFrameAfterItsStartIsAnswered) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  for (const std::size_t n : {std::size_t{3}, std::size_t{launch::kMaxPaths}}) {
    SCOPED_TRACE(std::to_string(n) + " paths");
    velko::test::TempDir appdata;
    auto server = first_instance_for(appdata.path());
    ASSERT_TRUE(server);
    HandOverWindow w(800, 600, std::move(server));
    velko::test::UiDriver& ui = *w.ui;
    ASSERT_TRUE(ui.ok()) << ui.error();
    ui.settle();
    HeldWaker held;
    launch::install_waker(*w.shared, held.callback(*w.wake));

    // Short relative names, as many as the wire carries; the server makes them absolute.
    launch::LaunchRequest request;
    request.kind = launch::LaunchKind::Join;
    for (std::size_t i = 0; i < n; ++i) {
      std::string name;
      for (std::size_t v = i; name.empty() || v > 0; v /= 36) name += "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
      request.paths.push_back(platform::to_os(name));
    }
    const auto id = launch::new_token();
    ASSERT_TRUE(id);
    auto frame = launch::encode_request(request, launch::Token{}, *id);
    ASSERT_TRUE(frame) << frame.error();
    const auto names = names_for(appdata.path());
    auto second = std::async(std::launch::async, [&] {
      return launch::hand_over_once(names.pipe, names.state_file, frame.value(), launch::IpcTimeouts{},
                                    Clock::now() + std::chrono::seconds(60));
    });
    ASSERT_EQ(second.get().outcome, launch::HandOverOutcome::HandedOver);
    ASSERT_TRUE(held.held_at(1)) << "the server did not wake the window";

    // The first of the window's status blocks is measured unseen in a frame of
    // its own (nothing moves in it); the next one shows it.
    const std::string count = "Импорт видео: 0 из " + std::to_string(n);
    int frames = 0;
    while (frames < 2 && !(ui.has(count) && ui.drawn("velko-status-blocks"))) {
      ui.frame();
      ++frames;
    }
    EXPECT_TRUE(ui.has(count) && ui.drawn("velko-status-blocks")) << "two frames after the answer\n" << ui.describe();
    EXPECT_EQ(ui.window_calls().back(), "bring_to_front");
    EXPECT_TRUE(w.app->pending_launches.empty()) << "taken before the server had it";

    // The server's taking of the paths, a step at a time, moves the bar on.
    const auto read = [&] {
      const auto node = ui.find("Чтение списка для импорта");
      return node && node->value ? *node->value : -1.0;
    };
    int call = 1;
    for (double before = read(); call <= 4 && w.app->pending_launches.empty(); ++call) {
      held.let_go(call);
      if (n < launch::kDecodeProgressStep) break;
      ASSERT_TRUE(held.held_at(call + 1));
      ui.frame();
      EXPECT_TRUE(ui.has(count)) << ui.describe();
      EXPECT_GT(read(), before) << "step " << call;
      before = read();
    }
    held.let_go(1 << 30);
    std::optional<media::ImportBatch> batch;
    ASSERT_TRUE(ui.frames_until([&] {
      EXPECT_TRUE(ui.has(count)) << ui.describe();
      return (batch = w.batches->try_recv()).has_value();
    }, std::chrono::seconds(300)));
    EXPECT_EQ(batch->size(), n);
  }
}

// A stand-in ffprobe that becomes the real one, held while the test says so.
struct HeldProbe {
  HeldProbe() {
    tool = velko::test::stand_in_tool(dir.path(), "fake-ffmpeg-relay",
                                      platform::path_to_utf8(velko::test::ffprobe_exe()));
    velko::test::write_file(dir.path() / "hold", "");
  }
  bool started() const {
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().native().rfind(platform::to_os("started-"), 0) == 0) return true;
    return false;
  }
  void release() { fs::remove(dir.path() / "hold"); }

  velko::test::TempDir dir;
  fs::path tool;
};


// Shown whole: inside the visible part of the child area with this id (and
// so inside the windows around it).
bool whole_in(std::string_view area, const ui::AccessNode& n) {
  const ImRect r(n.min, n.max);
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    const std::string_view name(w->Name);
    const std::string_view own = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    if (w->Active && own.rfind(std::string(area) + "_", 0) == 0) return r.GetHeight() > 0 && w->InnerClipRect.Contains(r);
  }
  return false;
}

// Through the real window: the system asks it to close while ffprobe reads a
// handed-over file. The window stays and says why in the status area, not as
// a problem; once the file is read the line goes and the file shows (a video
// in the library, a file that is none in the problem list), and the next
// close closes the window.
TEST(AppHandOverWindow, AQuitWhileAHandedOverFileIsReadKeepsTheWindowAndSaysWhy) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  velko::test::TempDir settings, media;
  const fs::path clip = velko::test::make_clip(media.path(), "клип.mp4");
  const fs::path text = media.path() / "text.mp4";
  velko::test::write_file(text, "это не видео\n");
  for (const bool video : {true, false}) {
    SCOPED_TRACE(video ? "a video" : "a file that is no video");
    HeldProbe probe;
    auto shared = std::make_shared<launch::IpcShared>();
    App* app = nullptr;
    velko::test::UiDriver ui([&](CreationContext& ctx) -> std::unique_ptr<FrameHooks> {
      AppDeps deps = velko::test::window_app_deps(settings.path());
      deps.clock = velko::test::loop_clock();
      deps.find_tools = [&] {
        return std::optional<media::Tools>(media::Tools{velko::test::ffmpeg_exe(), probe.tool});
      };
      auto a = std::make_unique<App>(ctx, std::make_unique<launch::IpcServer>(shared), std::nullopt, std::move(deps));
      app = a.get();
      return a;
    });
    ASSERT_TRUE(ui.ok()) << ui.error();
    const fs::path handed = video ? clip : text;
    ASSERT_TRUE(
        launch::push_launch_request(*shared, launch::LaunchRequest{{handed.native()}, launch::LaunchKind::Open}));
    ASSERT_TRUE(ui.frames_until([&] { return probe.started(); })) << "ffprobe was not started";
    EXPECT_FALSE(ui.find_containing(kStayedOpen));

    push_quit();
    EXPECT_TRUE(ui.frame()) << "closed while the handed-over file was being read";
    ui.settle();
    EXPECT_FALSE(ui.closed());
    const auto line = ui.find(kStayedOpen);
    ASSERT_TRUE(line) << ui.describe();
    EXPECT_TRUE(stay_line_whole(ui)) << "the line is cut";
    EXPECT_FALSE(ui.has("Проблемы с файлами и настройками")) << "a deliberate stay shown as a problem";
    for (const auto& e : app->log.entries) EXPECT_NE(e.text, kStayedOpen) << "a deliberate stay logged";
    if (const char* dir = std::getenv("VELKO_SHOT_DIR")) {
      EXPECT_TRUE(velko::test::save_window_png(ui.window(), std::string(dir) + "/close-refused.png"));
    }

    probe.release();
    const std::string failed_open = "Не удалось открыть файл из Проводника.";
    ASSERT_TRUE(ui.frames_until([&] {
      return !app->explorer_action && (video ? app->library.size() == 1 : ui.has(failed_open));
    }));
    ui.settle();
    if (video) {
      EXPECT_EQ(app->library[0].file_name, "клип.mp4");
      EXPECT_EQ(app->selected, std::optional<std::size_t>(0));
      EXPECT_TRUE(ui.find("клип.mp4")) << ui.describe();
    } else {
      EXPECT_TRUE(ui.find_containing("text.mp4 — ")) << ui.describe();
    }
    EXPECT_TRUE(ui.find(kStayedOpen)) << "the line went before the file had been in sight for a second";
    see_for_a_second(ui);
    EXPECT_FALSE(ui.find(kStayedOpen)) << "the line stayed once the file was shown\n" << ui.describe();
    if (const char* dir = std::getenv("VELKO_SHOT_DIR")) {
      EXPECT_TRUE(velko::test::save_window_png(
          ui.window(), std::string(dir) + (video ? "/close-refused-file-shown.png" : "/close-refused-file-failed.png")));
    }
    push_quit();
    EXPECT_FALSE(ui.frame());
    EXPECT_TRUE(ui.closed());
  }
}

// Through the real window at 800 × 600 (and the other sizes users have), with
// two H.264 exports running: a second start hands over a file that is no
// video. While it is read the import line shows whole; once it has failed,
// the newest problem line ("Не удалось открыть файл из Проводника.") shows
// whole without scrolling, with "Скрыть", and so does a running job with its
// cancel button. In the smallest window the newest line and the job still do.
TEST(AppHandOverWindow, AFailingHandOverBesideTwoRunningJobsShowsItsNewestLineWhole) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  velko::test::TempDir settings, media;
  const fs::path clip = velko::test::make_clip(media.path(), "клип.mp4");
  const fs::path text = media.path() / "text.mp4";
  velko::test::write_file(text, "это не видео\n");
  struct Size {
    int width, height;
    bool smallest;
  };
  for (const Size size : {Size{800, 600, false}, Size{1040, 700, false}, Size{560, 500, true}}) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE(name);
    // Exports wait until let go; ffprobe waits while the probe is held.
    velko::test::TempDir gate;
    const fs::path gated_ffmpeg = velko::test::stand_in_tool(gate.path(), "fake-ffmpeg-gate");
    const auto started_runs = [&] {
      std::size_t n = 0;
      for (const auto& e : fs::directory_iterator(gate.path()))
        n += platform::path_to_utf8(e.path().filename()).rfind("started-", 0) == 0;
      return n;
    };
    HeldProbe probe;
    probe.release();
    auto shared = std::make_shared<launch::IpcShared>();
    App* app = nullptr;
    velko::test::UiDriver ui(
        [&](CreationContext& ctx) -> std::unique_ptr<FrameHooks> {
          AppDeps deps = velko::test::window_app_deps(settings.path());
          deps.find_tools = [&] { return std::optional<media::Tools>(media::Tools{gated_ffmpeg, probe.tool}); };
          auto a =
              std::make_unique<App>(ctx, std::make_unique<launch::IpcServer>(shared), std::nullopt, std::move(deps));
          app = a.get();
          return a;
        },
        size.width, size.height);
    ASSERT_TRUE(ui.ok()) << ui.error();
    ui.drop_files({clip});
    ASSERT_TRUE(ui.frames_until([&] { return app->library.size() == 1 && app->selected; }));
    app->segment_lists[*app->selected].segments = {velko::test::seg(0, 300), velko::test::seg(300, 600)};
    ui.settle();
    ASSERT_TRUE(ui.click("Экспортировать")) << ui.describe();
    ASSERT_TRUE(ui.click("H.264", ui::AccessRole::Button)) << ui.describe();
    ASSERT_TRUE(ui.click("Сохранить", ui::AccessRole::Button)) << ui.describe();
    auto& jobs = app->export_queue.jobs;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].request.item.codec, exporting::VideoCodec::H264);
    ASSERT_TRUE(ui.frames_until([&] {
      return started_runs() == 2 && jobs[0].status.is<exporting::JobStatus::Running>() &&
             jobs[1].status.is<exporting::JobStatus::Running>();
    }));
    ui.move_to(ImVec2(100, static_cast<float>(size.height - 10)));  // away from the jobs: nothing is held in place
    ui.settle();

    velko::test::write_file(probe.dir.path() / "hold", "");
    ASSERT_TRUE(
        launch::push_launch_request(*shared, launch::LaunchRequest{{text.native()}, launch::LaunchKind::Open}));
    ASSERT_TRUE(ui.frames_until([&] { return probe.started(); })) << "ffprobe was not started";
    ui.settle();
    if (!size.smallest) {
      const auto importing = ui.find("Импорт видео: 0 из 1");
      ASSERT_TRUE(importing) << ui.describe();
      EXPECT_TRUE(whole_in("velko-status-blocks", *importing)) << "the import line is cut";
    }

    probe.release();
    const std::string newest = "Не удалось открыть файл из Проводника.";
    ASSERT_TRUE(ui.frames_until([&] { return !app->explorer_action && notice_count_of(*app, newest) == 1; }));
    ui.settle();
    if (const char* dir = std::getenv("VELKO_SHOT_DIR")) {
      EXPECT_TRUE(
          velko::test::save_window_png(ui.window(), std::string(dir) + "/hand-over-failed-beside-jobs-" + name + ".png"));
    }
    const auto line = ui.find(newest);
    ASSERT_TRUE(line) << ui.describe();
    EXPECT_TRUE(whole_in("velko-workspace-status", *line)) << "the newest problem line is cut or scrolled away\n"
                                                           << ui.describe();
    if (!size.smallest) {
      const auto hide = ui.find("Скрыть");
      ASSERT_TRUE(hide);
      EXPECT_TRUE(whole_in("velko-status-blocks", *hide));
    }
    bool job_whole = false;
    for (const auto& c : ui.find_all("Отменить задание"))
      job_whole = job_whole || whole_in("velko-export-jobs-list", c);
    // The smallest window keeps the open video's name and picture in sight
    // and the newest line whole; the jobs keep their header with their count.
    if (!size.smallest) {
      EXPECT_TRUE(job_whole) << "no running job shows whole";
    } else {
      EXPECT_TRUE(ui.find_containing("Задания · 2")) << ui.describe();
    }
    velko::test::write_file(gate.path() / "release", "");
    ASSERT_TRUE(ui.frames_until([&] { return jobs[0].status.is<exporting::JobStatus::Done>() &&
                                             jobs[1].status.is<exporting::JobStatus::Done>(); }));
  }
}

// Through the real window: a close while the start's own file is taken in,
// waiting or being read, closes at once; it promised nothing to anyone.
TEST(AppHandOverWindow, AQuitWhileTheStartsOwnFileIsTakenInClosesAtOnce) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  velko::test::TempDir settings, media;
  const fs::path clip = velko::test::make_clip(media.path(), "own.mp4");
  for (const bool before_the_first_frame : {true, false}) {
    SCOPED_TRACE(before_the_first_frame ? "waiting" : "being read");
    HeldProbe probe;
    velko::test::UiDriver ui([&](CreationContext& ctx) -> std::unique_ptr<FrameHooks> {
      AppDeps deps = velko::test::window_app_deps(settings.path());
      deps.clock = velko::test::loop_clock();
      deps.find_tools = [&] {
        return std::optional<media::Tools>(media::Tools{velko::test::ffmpeg_exe(), probe.tool});
      };
      auto a = std::make_unique<App>(ctx, std::make_unique<launch::IpcServer>(std::make_shared<launch::IpcShared>()),
                                     launch::LaunchRequest{{clip.native()}, launch::LaunchKind::Open}, std::move(deps));
      // The close comes before the window's first frame has taken the request.
      if (before_the_first_frame) push_quit();
      return a;
    });
    ASSERT_TRUE(ui.ok()) << ui.error();
    if (!before_the_first_frame) {
      ASSERT_TRUE(ui.frames_until([&] { return probe.started(); })) << "ffprobe was not started";
      push_quit();
      ui.frame();
    }
    EXPECT_TRUE(ui.closed()) << "one close was not enough";
    probe.release();
  }
}

// Real processes: the first instance runs the real window; a second start
// opens a clip, and the window is asked to close at a random moment from the
// second start's launch on, and every 50 ms after, as by a user who keeps
// closing it. The moments spread over three times what one hand-over takes
// on this machine now, so they fall before the request, while it is taken
// in and imported, and after. Each second start ends with 0 and either became
// the first instance itself (the close was decided before its request came)
// or its clip was in the window, selected, when the window closed; a window
// that refused a close said why.
TEST(AppHandOverProcesses, ACloseAtARandomMomentNeverLosesAHandedOverFile) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
#ifdef _WIN32
  constexpr int kRounds = 6;
#else
  constexpr int kRounds = 10;
#endif
  velko::test::TempDir media;
  const fs::path clip = velko::test::make_clip(media.path(), "clip.mp4");
  const std::string name = text::hex_lower("clip.mp4");
  auto env_for = [&](const fs::path& trigger, long long spread_ms) {
    return platform::Environment{{"VELKO_TEST_WINDOW_CLOSE_MS", std::to_string(spread_ms)},
                                 {"VELKO_TEST_CLOSE_TRIGGER", platform::path_to_utf8(trigger)},
                                 {"VELKO_FFMPEG_DIR", platform::path_to_utf8(*velko::test::ffmpeg_dir())}};
  };
  const auto open_clip = std::vector<platform::OsString>{platform::to_os("--open"), clip.native()};

  // One hand-over with no close in its way: how long it takes here and now.
  long long spread_ms = 0;
  {
    velko::test::TempDir appdata;
    const fs::path trigger = appdata.path() / "close";
    const auto env = env_for(trigger, 0);
    velko::test::FirstInstance first(appdata.path(), env);
    ASSERT_TRUE(first.wait_line("first ")) << "the first instance did not start";
    const auto started = Clock::now();
    const auto out = velko::test::run_start(appdata.path(), open_clip, {}, env);
    spread_ms = 3 * std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    EXPECT_EQ(out.status.code, 0) << out.err;
    velko::test::write_file(trigger, "");
    ASSERT_TRUE(first.wait_end()) << "the first instance did not end";
  }

  int handed_over = 0, by_itself = 0, refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    velko::test::TempDir appdata;
    const fs::path trigger = appdata.path() / "close";
    const auto env = env_for(trigger, spread_ms);
    velko::test::FirstInstance first(appdata.path(), env);
    ASSERT_TRUE(first.wait_line("first ")) << "the first instance did not start";
    auto second = std::async(std::launch::async, [&] { return velko::test::run_start(appdata.path(), open_clip, {}, env); });
    velko::test::write_file(trigger, "");
    const auto out = second.get();
    EXPECT_EQ(out.status.code, 0) << out.err;
    EXPECT_TRUE(first.wait_line("end"));
    const auto end = first.wait_end();
    ASSERT_TRUE(end) << "the first instance did not end";
    EXPECT_EQ(end->code, 0);
    const auto lines = first.lines();
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    if (has("refused")) {
      ++refused;
      EXPECT_TRUE(has("stay " + text::hex_lower(kStayedOpen))) << "a refused close said nothing";
    }
    if (out.out.rfind("first ", 0) == 0) {
      ++by_itself;
      continue;
    }
    ++handed_over;
    EXPECT_TRUE(has("shown " + name) && has("selected " + name))
        << "the start handed its file over and ended with 0, but the window closed without showing it";
  }
  std::printf("spread %lld ms; handed over: %d, by the start itself: %d, closes refused: %d\n", spread_ms,
              handed_over, by_itself, refused);
}

}  // namespace
}  // namespace velko::app::test
