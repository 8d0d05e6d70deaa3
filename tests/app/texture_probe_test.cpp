// A probe for scripts/tsan.sh: a picture written by another thread while the
// window takes it, with nothing ordering the two, must be reported by the
// thread sanitizer, although its reports from inside the OpenGL driver are
// silenced. Disabled: it races on purpose; the script runs it and expects the
// report.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/app_window.hpp"
#include "support/support.hpp"
#include "support/ui_driver.hpp"

namespace velko::app {
namespace {

TEST(TextureProbe, DISABLED_APictureWrittenWhileTheWindowTakesItIsReported) {
  velko::test::TempDir settings;
  AppDeps d = velko::test::window_app_deps(settings.path());
  const auto textures = d.textures;
  velko::test::UiDriver ui(std::move(d));
  ASSERT_TRUE(ui.ok()) << ui.error();
  ASSERT_TRUE(ui.frame());

  constexpr std::size_t kWidth = 64, kHeight = 48;
  std::vector<std::uint8_t> picture(kWidth * kHeight * 4, 0);
  // The picture is flagged done without ordering: the fault a hand-off could have.
  std::atomic<bool> written{false};
  std::thread decoder([&] {
    for (auto& b : picture) b = 0xff;
    written.store(true, std::memory_order_relaxed);
  });
  while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
  const auto texture = textures->create("probe", kWidth, kHeight, picture);
  textures->replace(texture, kWidth, kHeight, picture);
  decoder.join();
  textures->release(texture);
}

}  // namespace
}  // namespace velko::app
