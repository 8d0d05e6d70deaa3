// Hand-overs from second starts to an App whose window is busy or closing:
// a real pipe server in this process, real second starts of the start-up code.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "app_fixture.hpp"
#include "launch/ipc.hpp"
#include "launch/state.hpp"
#include "platform/instance.hpp"
#include "support/first_instance.hpp"
#include "support/gate.hpp"
#include "support/ui_driver.hpp"

namespace velko::app::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The first instance as `run` makes it, for second starts whose APPDATA is `appdata`.
std::unique_ptr<launch::IpcServer> first_instance_for(const fs::path& appdata) {
  const fs::path folder = fs::absolute(appdata / "app.velko.desktop");
  const auto names = launch::instance_names(folder, launch::fnv1a64(launch::current_key_text(folder)));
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

// A close asked for while an accepted request waits keeps the window: the
// request is taken and acted on, and only a later close is agreed to. From
// then on nothing more is accepted.
TEST(AppHandOver, ACloseWithAnAcceptedRequestWaitingKeepsTheWindowForIt) {
  AppHarness h;
  const fs::path clip = abs_path("v/late.mp4");
  h.hand_over(launch::LaunchKind::Open, {clip});
  EXPECT_FALSE(h.app->agree_to_close());
  h.frame();
  EXPECT_EQ(h.sent(), media::ImportBatch{clip});
  EXPECT_EQ(h.window.fronts, 1);
  EXPECT_TRUE(h.app->agree_to_close());
  EXPECT_FALSE(launch::push_launch_request(*h.ipc_shared, launch::LaunchRequest{{clip.native()}, launch::LaunchKind::Open}))
      << "a closing window accepts nothing more";
}

// A request taken but not begun yet (an import runs) is as good as accepted:
// the window stays until it has begun.
TEST(AppHandOver, ACloseWaitsForATakenRequestBehindAnImport) {
  AppHarness h;
  h.hand_over(launch::LaunchKind::Open, {abs_path("v/first.mp4")});
  h.frame();
  ASSERT_TRUE(h.sent());
  h.hand_over(launch::LaunchKind::Open, {abs_path("v/second.mp4")});
  h.frame();
  ASSERT_EQ(h.app->pending_launches.size(), 1u) << "taken, waiting for the import";
  EXPECT_FALSE(h.app->agree_to_close());
  h.probed(abs_path("v/first.mp4"), abs_path("v/first.mp4"));
  h.batch_done();
  ASSERT_TRUE(drive_until([&] { h.frame(); }, [&] { return h.app->pending_launches.empty(); }));
  EXPECT_EQ(h.sent(), media::ImportBatch{abs_path("v/second.mp4")});
  EXPECT_TRUE(h.app->agree_to_close());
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
    auto a = std::make_unique<App>(ctx, std::make_unique<launch::IpcServer>(shared), std::nullopt,
                                   velko::test::window_app_deps(settings.path()));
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
  quit();
  EXPECT_FALSE(ui.frame());
  EXPECT_TRUE(ui.closed());
  EXPECT_FALSE(launch::push_launch_request(*shared, launch::LaunchRequest{{}, launch::LaunchKind::Open}));
}

}  // namespace
}  // namespace velko::app::test
