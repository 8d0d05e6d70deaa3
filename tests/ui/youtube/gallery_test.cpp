// Draws the YouTube account and upload windows in their main states with
// made-up data in a real window and saves a PNG of each, in both looks.
// Runs only when VELKO_GALLERY_DIR names the folder for the pictures.
#include <gtest/gtest.h>
#include <imgui.h>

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
#include "support/gallery.hpp"
#include "youtube_fakes.hpp"

namespace velko::ui {
namespace {

// A scene pairs the name of its picture with a setup applied to a fresh state.
struct Scene {
  std::string name;
  std::function<void(YouTubeState&)> setup;
};

class Gallery final : public velko::test::GalleryHooks {
 public:
  Gallery(app::MainWindow& window, Repaint repaint, std::string folder, velko::test::GalleryResult& result)
      : GalleryHooks(window, std::move(repaint), std::move(folder), result, 8) {
    // GL-backed sink, so avatar pixels become real textures in the pictures.
    textures_ = std::make_shared<app::GlTextureSink>();
    build_scenes();
  }

 private:
  std::size_t scene_count() const override { return scenes_.size(); }
  std::string scene_name(std::size_t i) const override { return scenes_[i].name; }
  // On the first frame of a scene the fakes and state are rebuilt. A borderless window filling the
  // viewport is drawn first with a line of text, so the YouTube windows appear over a main-window
  // backdrop; each style push has a matching pop.
  void draw(std::size_t scene, const Palette& p, bool first) override {
    if (first) start_scene(scene);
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
    // A fresh context each frame from the current fakes, with the GL sink put in place of the fake
    // textures.
    YouTubeContext ctx = fakes_->context();
    ctx.textures = textures_;
    show_youtube_windows(*state_, ctx, p, false);
  }

  // New fakes and a new state per scene, so no operation, channel or message carries over from the
  // previous scene. Turning check_on_start off stops a start-up check from launching.
  void start_scene(std::size_t scene) {
    fakes_ = std::make_unique<test::Fakes>();
    state_ = std::make_unique<YouTubeState>(new_youtube_state(fakes_->client));
    state_->check_on_start = false;
    scenes_[scene].setup(*state_);
  }

  // With an avatar, builds a 64x64 RGBA gradient: red falls with x, green rises with y and blue
  // rises with x. Pixel (10,5) is 210,100,80,255; the extremes, such as green 216 at y 63 and blue
  // 186 at x 63, stay within a byte.
  youtube::Channel channel(bool with_avatar) {
    youtube::Channel c{"UCx3Rk9vQmVsa29EZW1vQ2g", "Путешествия с Velko", std::nullopt};
    if (with_avatar) {
      std::vector<std::uint8_t> px(64 * 64 * 4);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          // Row-major index of four bytes per pixel: (y * 64 + x) * 4.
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
    // Non-ASCII path converted from UTF-8; the upload scenes capture it by value.
    const std::filesystem::path file = platform::path_from_utf8("C:/Видео/Velko/Закат над морем (отрезок 1).mp4");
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
           // Puts the state into a running sign-in so the window shows its waiting state.
           fakes_->start(s, TaskKind::SignIn);
         }},
        {"account-connected",
         [this](YouTubeState& s) {
           s.account_window_open = true;
           // A connected channel with an avatar, so its texture is drawn.
           s.channel = make_connected_channel(channel(true), textures_);
         }},
        {"account-failed-check",
         [this](YouTubeState& s) {
           s.account_window_open = true;
           // A failed start-up check shows only its message in the account window.
           s.account_message = "Google не ответил на запрос токена. Проверьте подключение к интернету.";
           (void)this;
         }},
        {"upload-form",
         [this, file](YouTubeState& s) {
           s.channel = make_connected_channel(channel(false), textures_);
           set_upload_file(s, file);
           // Form with a description filled in besides the title taken from the file.
           s.form.description = "Вечер на побережье.";
         }},
        {"upload-progress",
         [this, file](YouTubeState& s) {
           s.channel = make_connected_channel(channel(false), textures_);
           set_upload_file(s, file);
           // The audience is already chosen before the upload starts.
           s.audience = false;
           fakes_->start(s, TaskKind::Upload);
           // Progress of 48.3 of 131.9 million bytes, about 37%, is set after the start.
           s.progress = std::make_pair<std::uint64_t, std::uint64_t>(48'300'000, 131'900'000);
         }},
        {"upload-result",
         [this, file](YouTubeState& s) {
           s.channel = make_connected_channel(channel(false), textures_);
           set_upload_file(s, file);
           // The result is stored for the same file as the form, so the window shows the finished
           // upload.
           s.uploaded.push_back(
               UploadedFile{file, youtube::UploadedVideo{"https://www.youtube.com/watch?v=dQw4w9WgXcQ",
                                                         youtube::Privacy::Unlisted}});
         }},
    };
  }

  std::shared_ptr<media::TextureSink> textures_;
  std::unique_ptr<test::Fakes> fakes_;
  std::unique_ptr<YouTubeState> state_;
  std::vector<Scene> scenes_;
};

// Builds the gallery in a real window; each scene is pictured in both looks.
TEST(Gallery, SavesAPictureOfEachYouTubeWindowStateInBothLooks) {
  velko::test::run_gallery(
      [](app::CreationContext& ctx, const std::string& folder, velko::test::GalleryResult& result) {
        return std::make_unique<Gallery>(ctx.window, ctx.repaint, folder, result);
      },
      14);
}

}  // namespace
}  // namespace velko::ui
