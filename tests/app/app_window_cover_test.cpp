// Through the real window: a window above the main one (the export and Join
// window, the YouTube windows, the Explorer dialog, the Auto window) shows
// only what it draws itself; nothing of the main window is drawn over it. Read
// from the pixels: the frame as shown against the same frame with that
// window's drawing alone.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "app/app.hpp"
#include "support/app_window.hpp"
#include "support/gallery.hpp"
#include "support/support.hpp"
#include "support/ui_driver.hpp"

namespace velko::app {
namespace {

using velko::test::UiDriver;

TEST(AppWindowCover, NothingOfTheMainWindowIsDrawnOverAWindowAboveIt) {
  if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
  struct Opened {
    const char* name;
    const char* id;
    std::function<void(UiDriver&)> open, close;
  };
  const auto click = [](const char* label) {
    return [label](UiDriver& ui) { ASSERT_TRUE(ui.click(label)) << ui.describe(); };
  };
  const auto escape = [](UiDriver& ui) { ui.key(SDLK_ESCAPE); };
  // Windows with no control of their own in the main window: opened as their callers do.
  const auto by_app = [](void (*change)(App&)) {
    return [change](UiDriver& ui) {
      change(ui.app());
      ui.frame();
      ui.settle();
    };
  };
  const Opened windows[] = {
      {"the export window", "velko-export-settings", click("Экспортировать"), escape},
      {"the Join window",
       "velko-export-settings",
       [](UiDriver& ui) {
         ASSERT_TRUE(ui.click("Экспортировать")) << ui.describe();
         ASSERT_TRUE(ui.click("Склейка")) << ui.describe();
       },
       escape},
      {"the YouTube account window", "velko-youtube-account", click("Подключить YouTube"), escape},
      {"the YouTube upload window", "velko-youtube-upload",
       by_app([](App& app) { app.youtube_state.upload_window_open = true; }), escape},
      {"the Explorer dialog", "velko-explorer-dialog", click("Проводник"), escape},
      {"the Auto window", "###velko-auto-window", by_app([](App& app) { app.auto_scenario.window_open = true; }),
       by_app([](App& app) { app.auto_scenario.window_open = false; })},
  };
  velko::test::TempDir settings, media;
  const auto clip = velko::test::make_clip(media.path(), "clip.mp4");
  for (const auto& [width, height] : {std::pair(1040, 700), std::pair(800, 600), std::pair(560, 500)}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    UiDriver ui(velko::test::window_app_deps(settings.path()), std::nullopt, width, height);
    ASSERT_TRUE(ui.ok()) << ui.error();
    ui.drop_files({clip});
    ASSERT_TRUE(ui.frames_until([&] { return ui.app().selected.has_value(); }));
    ui.move_to(ImVec2(2, static_cast<float>(height - 2)));  // no tooltip over what is compared
    ui.settle();
    for (const Opened& w : windows) {
      SCOPED_TRACE(w.name);
      w.open(ui);
      ui.frame();
      const ImGuiWindow* shown = ImGui::FindWindowByName(w.id);
      ASSERT_TRUE(shown && shown->Active && !shown->Hidden) << ui.describe();
      // Inside its rounded corners and its outline.
      const float inset = 16;
      const ImRect inner(shown->Pos.x + inset, shown->Pos.y + inset, shown->Pos.x + shown->Size.x - inset,
                         shown->Pos.y + shown->Size.y - inset);
      const velko::test::WindowPixels frame = velko::test::read_window_pixels(ui.window());
      const velko::test::WindowPixels alone =
          velko::test::render_window_alone(ui.window(), w.id, ui.app().clear_color());
      int differing = 0;
      ImVec2 first{-1, -1};
      for (int y = static_cast<int>(inner.Min.y); y < static_cast<int>(inner.Max.y); ++y)
        for (int x = static_cast<int>(inner.Min.x); x < static_cast<int>(inner.Max.x); ++x)
          if (frame.at(x, y).u32() != alone.at(x, y).u32()) {
            if (differing++ == 0) first = ImVec2(static_cast<float>(x), static_cast<float>(y));
          }
      EXPECT_EQ(differing, 0) << "pixels of the main window over it, the first at " << first.x << ", " << first.y;
      if (const char* dir = std::getenv("VELKO_SHOT_DIR"); dir && differing > 0) {
        const std::string stem = std::string(dir) + "/cover-" + size + "-" + std::to_string(&w - windows);
        velko::test::save_window_png(ui.window(), stem + "-alone.png");
        ui.frame();
        velko::test::save_window_png(ui.window(), stem + "-frame.png");
      }
      w.close(ui);
      ASSERT_FALSE(ui.app().blocking_window_open() || ui.app().auto_scenario.window_open) << w.name << " stayed";
    }
  }
}

}  // namespace
}  // namespace velko::app
