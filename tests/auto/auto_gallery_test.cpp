// Draws the Auto window at each step, and the Auto settings strip, with made-up
// data in a real window and saves a PNG of each, in both looks.
// Runs only when VELKO_GALLERY_DIR names the folder for the pictures.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <functional>
#include <string>
#include <vector>

#include "app/frame.hpp"
#include "app/window.hpp"
#include "auto/auto_support.hpp"
#include "platform/os.hpp"
#include "ui/auto/auto_window.hpp"
#include "ui/icons.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {
namespace {

using youtube::Privacy;

constexpr const char* kLink = "https://www.youtube.com/watch?v=abcDEF-_123";

// One picture to take. name becomes the file name with -dark or -light added, and set fills the
// scenario for that step.
struct Scene {
  std::string name;
  std::function<void(AutoScenario&)> set;
};

std::vector<Scene> scenes() {
  // Each scene first resets to a default scenario with the window open and a channel title, so
  // nothing is left over from the scene drawn before it.
  auto base = [](AutoScenario& a) {
    a = AutoScenario{};
    a.window_open = true;
    a.channel_title = "Мой канал";
  };
  return {
      {"auto-refused", [=](AutoScenario& a) {
         base(a);
         a.message = "Выберите видео для «Авто».";
       }},
      {"auto-exporting", [=](AutoScenario& a) {
         base(a);
         a.phase = AutoExporting{};
         a.progress = 0.42f;
       }},
      {"auto-uploading", [=](AutoScenario& a) {
         base(a);
         a.phase = AutoUploading{};
         a.step = 1;
         a.progress = 0.67f;
       }},
      {"auto-stopping", [=](AutoScenario& a) {
         base(a);
         a.phase = AutoUploading{};
         a.step = 1;
         a.progress = 0.67f;
         // Same state as uploading, but with stop requested, so the stopping look is drawn.
         a.stop_requested = true;
       }},
      {"auto-upload-failed", [=](AutoScenario& a) {
         // No phase is set, so the phase stays at its default, with step 1 and an error message.
         base(a);
         a.step = 1;
         a.message = "Подключите канал YouTube заново.";
       }},
      {"auto-opening-report", [=](AutoScenario& a) {
         base(a);
         a.phase = AutoOpeningReport{};
         a.step = 3;
         a.link = kLink;
         a.actual_privacy = Privacy::Unlisted;
       }},
      {"auto-done", [=](AutoScenario& a) {
         base(a);
         a.step = 4;
         a.link = kLink;
         a.actual_privacy = Privacy::Unlisted;
       }},
      {"auto-accepted-after-stop", [=](AutoScenario& a) {
         base(a);
         a.step = 2;
         a.link = kLink;
         a.actual_privacy = Privacy::Private;
         a.message = "YouTube успел принять ролик до остановки.";
       }},
      {"auto-report-failed", [=](AutoScenario& a) {
         base(a);
         a.step = 3;
         a.link = kLink;
         a.message = "Не удалось открыть форму репорта. Браузер не найден.";
         a.link_message = "Не удалось открыть ссылку. Браузер не найден.";
       }},
  };
}

// Shared with the test by reference. saved counts every attempted write, and ok turns false on the
// first failed write.
struct GalleryResult {
  int saved = 0;
  bool ok = true;
};

// Frame hooks that draw every scene in turn: first a dark pass, then a light pass. They save one
// PNG per scene and pass, then close the window.
class Gallery final : public app::FrameHooks {
 public:
  Gallery(app::MainWindow& window, Repaint repaint, std::string folder, GalleryResult& result)
      : window_(window), repaint_(std::move(repaint)), folder_(std::move(folder)), result_(result) {
    // Icons and fonts are installed before any frame draws the Auto window.
    install_icon_loader(opengl_texture_maker());
    install_fonts();
    scenes_ = scenes();
    ctx_ = doubles_.context();
  }

  // The flag is cleared before saving, so each flag from ui writes exactly one file.
  void logic(app::Frame&) override {
    if (capture_next_) {
      capture_next_ = false;
      save(folder_ + "/" + shot_name_ + ".png");
    }
  }

  void ui(app::Frame&) override {
    // Asks for a new frame every time, so the loop keeps drawing without any input.
    repaint_.request();
    // Pass 0 is the dark look and pass 1 the light one.
    const bool light = pass_ == 1;
    // The style is applied on the first frame and again only when the pass changes the look.
    if (light != light_applied_ || first_) {
      apply_style(light, Repaint{});
      light_applied_ = light;
      first_ = false;
    }
    const Palette p = Palette::for_theme(light ? settings::Theme::Light : settings::Theme::Dark);
    // Kept for clear_color, so the background matches the look being drawn.
    palette_ = p;
    // The scenario is set only on the first frame of a scene. Later frames redraw the same state,
    // so the layout can settle before the shot.
    if (frames_ == 0) scenes_[scene_].set(auto_);
    // The settings strip as the main window shows it, under a stand-in title bar.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The strip sits 48 points below the viewport top and spans its full width. A height of 0 with
    // AlwaysAutoResize lets the content decide the height.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x, vp->Pos.y + pt(48)));
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, pt(12, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, p[1].vec4());
    ImGui::Begin("velko-auto-settings", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    show_auto_settings(auto_, "Мой канал", p);
    ImGui::End();
    ImGui::PopStyleColor();
    // Pops both style variables pushed above. The counts must match the pushes.
    ImGui::PopStyleVar(2);
    show_auto_window(auto_, ctx_, p, queue_);

    // Trace: frames_ is 0 on a scene's first call, where set runs. On the fourth call it reaches 4
    // and flags the shot. On the fifth call it goes past 4, resets to 0 and moves to the next
    // scene, so each scene takes five frames.
    if (++frames_ == 4) {
      shot_name_ = scenes_[scene_].name + (light ? "-light" : "-dark");
      capture_next_ = true;
    } else if (frames_ > 4) {
      frames_ = 0;
      // After the last scene the index wraps to 0 and the next pass starts. Ending pass 1 closes
      // the window, so 9 scenes give 18 pictures.
      if (++scene_ == scenes_.size()) {
        scene_ = 0;
        if (++pass_ == 2) window_.close();
      }
    }
  }

  ImVec4 clear_color() const override { return palette_[0].vec4(); }

 private:
  void save(const std::string& path) {
    int w = 0, h = 0;
    // Drawable size in pixels, which can be larger than the window size on high-density displays.
    SDL_GL_GetDrawableSize(window_.native(), &w, &h);
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 4);
    glReadBuffer(GL_BACK);
    // An alignment of 1 packs the rows at exactly w*4 bytes, which matches the stride given to
    // stbi_write_png.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // OpenGL rows start at the bottom. The writer flips them so the PNG is top-down. The setting
    // is global to stb and stays on.
    stbi_flip_vertically_on_write(1);
    if (stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4) == 0) result_.ok = false;
    // Counted even when the write fails, so the count and ok are checked separately.
    ++result_.saved;
  }

  app::MainWindow& window_;
  Repaint repaint_;
  std::string folder_;
  GalleryResult& result_;
  std::vector<Scene> scenes_;
  velko::test::AutoDoubles doubles_;
  AutoContext ctx_;
  AutoScenario auto_;
  exporting::ExportQueue queue_ = exporting::new_export_queue(Repaint());
  std::size_t scene_ = 0;
  int pass_ = 0, frames_ = 0;
  bool light_applied_ = false, first_ = true, capture_next_ = false;
  std::string shot_name_;
  Palette palette_ = Palette::for_theme(settings::Theme::Dark);
};

TEST(AutoGallery, SavesAPictureOfEachStepInBothLooks) {
  const auto dir = platform::env_var("VELKO_GALLERY_DIR");
  // Skipped rather than failed when no folder is given.
  if (!dir) GTEST_SKIP() << "set VELKO_GALLERY_DIR to a folder for the pictures";
  const std::string folder = platform::from_os(*dir);
  GalleryResult result;
  // Runs the real main window until the Gallery closes it, and returns its exit code.
  const int rc = app::run_main_window([&](app::CreationContext& ctx) -> Result<std::unique_ptr<app::FrameHooks>> {
    return std::unique_ptr<app::FrameHooks>(std::make_unique<Gallery>(ctx.window, ctx.repaint, folder, result));
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(result.ok);
  // Two looks per scene, so the 9 scenes give 18 files.
  EXPECT_EQ(result.saved, static_cast<int>(scenes().size()) * 2);
}

}  // namespace
}  // namespace velko::ui
