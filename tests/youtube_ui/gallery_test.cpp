// Draws the YouTube account and upload windows in their main states with
// made-up data in a real window and saves a PNG of each, in both looks.
// Runs only when VELKO_GALLERY_DIR names the folder for the pictures.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/frame.hpp"
#include "app/textures_gl.hpp"
#include "app/window.hpp"
#include "platform/os.hpp"
#include "ui/icons.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"
#include "ui/youtube/youtube_windows.hpp"
#include "youtube_fakes.hpp"

namespace velko::ui {
namespace {

// Shared between the test and the gallery: saved counts every PNG write that was attempted, and ok
// turns false if any write fails.
struct GalleryResult {
  int saved = 0;
  bool ok = true;
};

// name is the start of the picture's file name; setup prepares a newly made state for that shot.
struct Scene {
  std::string name;
  std::function<void(YouTubeState&)> setup;
};

class Gallery final : public app::FrameHooks {
 public:
  // build_scenes must run before start_scene, because start_scene calls scenes_[scene_].setup with
  // scene_ at zero.
  Gallery(app::MainWindow& window, Repaint repaint, std::string folder, GalleryResult& result)
      : window_(window), repaint_(std::move(repaint)), folder_(std::move(folder)), result_(result) {
    install_icon_loader(opengl_texture_maker());
    install_fonts();
    textures_ = std::make_shared<app::GlTextureSink>();
    build_scenes();
    start_scene();
  }

  void logic(app::Frame&) override {
    // ui sets this flag on the eighth frame of a scene; clearing it first means each flagged shot
    // is saved only once.
    if (capture_next_) {
      capture_next_ = false;
      save_front_buffer(folder_ + "/" + shot_name_ + ".png");
    }
  }

  void ui(app::Frame&) override {
    // Asking for a repaint on every frame keeps the loop drawing without any input, so the frame
    // counter keeps moving.
    repaint_.request();
    // Pass 0 draws the dark look and pass 1 the light one; the style is applied again only when
    // the look changes or on the first frame.
    const bool light = pass_ == 1;
    if (light != light_applied_ || first_) {
      apply_style(light, Repaint{});
      light_applied_ = light;
      first_ = false;
    }
    const Palette p = Palette::for_theme(light ? settings::Theme::Light : settings::Theme::Dark);
    // Kept so clear_color can return the same background colour between frames.
    palette_ = p;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, p[0].vec4());
    ImGui::Begin("velko-gallery", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushStyleColor(ImGuiCol_Text, p[6].vec4());
    ImGui::TextUnformatted("Velko — главное окно под окном YouTube");
    ImGui::PopStyleColor();
    ImGui::End();
    ImGui::PopStyleColor();
    // Each frame builds a new context from the current fakes, so it follows the fakes that
    // start_scene swapped in.
    YouTubeContext ctx = fakes_->context();
    ctx.textures = textures_;
    show_youtube_windows(*state_, ctx, p, false);

    // Frames 1 to 7 let the windows settle, frame 8 asks for the shot, and frame 9 moves on. With
    // 7 scenes and 2 passes that makes 14 shots. After the last scene of pass 1 the window closes,
    // and the early return skips starting another scene.
    if (++frames_ == 8) {
      shot_name_ = scenes_[scene_].name + (light ? "-light" : "-dark");
      capture_next_ = true;
    } else if (frames_ > 8) {
      frames_ = 0;
      if (++scene_ == scenes_.size()) {
        scene_ = 0;
        if (++pass_ == 2) {
          window_.close();
          return;
        }
      }
      start_scene();
    }
  }

  // Before the first ui call this is the dark palette from the field's initialiser.
  ImVec4 clear_color() const override { return palette_[0].vec4(); }

 private:
  void start_scene() {
    // New fakes and new state for every scene, so a task or progress value set by one scene never
    // shows up in the next.
    fakes_ = std::make_unique<test::Fakes>();
    state_ = std::make_unique<YouTubeState>(new_youtube_state(fakes_->client));
    state_->check_on_start = false;
    scenes_[scene_].setup(*state_);
  }

  youtube::Channel channel(bool with_avatar) {
    youtube::Channel c{"UCx3Rk9vQmVsa29EZW1vQ2g", "Путешествия с Velko", std::nullopt};
    if (with_avatar) {
      // A 64x64 RGBA gradient, 4 bytes per pixel. At x=10, y=5 the pixel is 210, 100, 80, 255. At
      // x=y=63 the colours reach 157, 216 and 186, so nothing wraps past 255.
      std::vector<std::uint8_t> px(64 * 64 * 4);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          std::uint8_t* q = &px[(static_cast<std::size_t>(y) * 64 + x) * 4];
          q[0] = static_cast<std::uint8_t>(220 - x);
          q[1] = static_cast<std::uint8_t>(90 + y * 2);
          q[2] = static_cast<std::uint8_t>(60 + x * 2);
          q[3] = 255;
        }
      c.avatar = std::move(px);
    }
    return c;
  }

  void build_scenes() {
    // The path is built from UTF-8 so its non-ASCII letters survive on every platform; three
    // scenes capture it by value.
    const std::filesystem::path file = platform::path_from_utf8("C:/Видео/Velko/Закат над морем (отрезок 1).mp4");
    // Shots are taken in this order, each scene once per look.
    scenes_ = {
        {"account-signed-out",
         [](YouTubeState& s) {
           s.account_window_open = true;
           s.consent_given = true;
         }},
        {"account-signing-in",
         [this](YouTubeState& s) {
           s.account_window_open = true;
           s.consent_given = true;
           fakes_->start(s, TaskKind::SignIn);
         }},
        {"account-connected",
         [this](YouTubeState& s) {
           s.account_window_open = true;
           s.channel = make_connected_channel(channel(true), textures_);
         }},
        {"account-failed-check",
         [this](YouTubeState& s) {
           s.account_window_open = true;
           s.account_message = "Google не ответил на запрос токена. Проверьте подключение к интернету.";
           (void)this;
         }},
        {"upload-form",
         [this, file](YouTubeState& s) {
           s.channel = make_connected_channel(channel(false), textures_);
           set_upload_file(s, file);
           s.form.description = "Вечер на побережье.";
         }},
        {"upload-progress",
         [this, file](YouTubeState& s) {
           s.channel = make_connected_channel(channel(false), textures_);
           set_upload_file(s, file);
           s.audience = false;
           fakes_->start(s, TaskKind::Upload);
           s.progress = std::make_pair<std::uint64_t, std::uint64_t>(48'300'000, 131'900'000);
         }},
        {"upload-result",
         [this, file](YouTubeState& s) {
           s.channel = make_connected_channel(channel(false), textures_);
           set_upload_file(s, file);
           s.uploaded.push_back(
               UploadedFile{file, youtube::UploadedVideo{"https://www.youtube.com/watch?v=dQw4w9WgXcQ",
                                                         youtube::Privacy::Unlisted}});
         }},
    };
  }

  void save_front_buffer(const std::string& path) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_.native(), &w, &h);
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 4);
    // Reads the back buffer of the frame just drawn. Pack alignment 1 keeps each row exactly w*4
    // bytes, matching the stride passed to stbi_write_png.
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // OpenGL returns rows bottom-up, so the PNG writer flips them to store the top row first.
    stbi_flip_vertically_on_write(1);
    if (stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4) == 0) result_.ok = false;
    // Counted even when the write fails, so a failure shows through result_.ok and not through the
    // count.
    ++result_.saved;
  }

  app::MainWindow& window_;
  Repaint repaint_;
  std::string folder_;
  GalleryResult& result_;
  std::shared_ptr<media::TextureSink> textures_;
  std::unique_ptr<test::Fakes> fakes_;
  std::unique_ptr<YouTubeState> state_;
  std::vector<Scene> scenes_;
  std::size_t scene_ = 0;
  int pass_ = 0, frames_ = 0;
  bool light_applied_ = false, first_ = true, capture_next_ = false;
  std::string shot_name_;
  Palette palette_ = Palette::for_theme(settings::Theme::Dark);
};

TEST(Gallery, SavesAPictureOfEachYouTubeWindowStateInBothLooks) {
  const auto dir = platform::env_var("VELKO_GALLERY_DIR");
  // With no folder set the test is skipped and the window is never opened.
  if (!dir) GTEST_SKIP() << "set VELKO_GALLERY_DIR to a folder for the pictures";
  const std::string folder = platform::from_os(*dir);
  GalleryResult result;
  const int rc = app::run_main_window([&](app::CreationContext& ctx) -> Result<std::unique_ptr<app::FrameHooks>> {
    return std::unique_ptr<app::FrameHooks>(std::make_unique<Gallery>(ctx.window, ctx.repaint, folder, result));
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(result.ok);
  // 7 scenes times 2 looks.
  EXPECT_EQ(result.saved, 14);
}

}  // namespace
}  // namespace velko::ui
