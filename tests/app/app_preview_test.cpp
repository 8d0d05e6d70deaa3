// The preview in the real window with the real import worker and ffmpeg: the
// picture and the rectangle it is drawn into have the video's shape on screen,
// and the frame-step buttons walk the video one frame at a time.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "app/app.hpp"
#include "platform/os.hpp"
#include "support/app_window.hpp"
#include "support/support.hpp"
#include "support/ui_driver.hpp"

namespace velko::app {
namespace {

namespace fs = std::filesystem;
using velko::test::make_clip;
using velko::test::UiDriver;

// The window's OpenGL textures (every pixel read, as in every window test),
// with a note of each picture put into them.
class SeenTextures final : public media::TextureSink {
 public:
  media::TextureHandle create(std::string_view name, std::size_t w, std::size_t h,
                              std::span<const std::uint8_t> rgba) override {
    note(w, h, rgba);
    return gl_.create(name, w, h, rgba);
  }
  void replace(media::TextureHandle t, std::size_t w, std::size_t h, std::span<const std::uint8_t> rgba) override {
    note(w, h, rgba);
    gl_.replace(t, w, h, rgba);
  }
  void release(media::TextureHandle t) override { gl_.release(t); }

  int pictures = 0;
  std::size_t width = 0, height = 0;
  unsigned counter = 0;  // the frame number of a counter clip

 private:
  void note(std::size_t w, std::size_t h, std::span<const std::uint8_t> rgba) {
    ++pictures;
    width = w;
    height = h;
    counter = 0;
    for (std::size_t i = 0; i < 8; ++i)
      if (rgba[((h / 2) * w + (2 * i + 1) * w / 16) * 4] > 128) counter |= 1u << i;
  }
  velko::test::ReadingTextures gl_;
};

// One second of the frame number in eight white or black stripes, lowest bit at the left.
std::string counter_source(std::string_view rate) {
  std::string f = "color=c=black:s=64x36:d=1:r=" + std::string(rate);
  for (int i = 0; i < 8; ++i)
    f += ",drawbox=x=" + std::to_string(i * 8) + ":y=0:w=8:h=36:color=white:t=fill:enable='mod(floor(n/" +
         std::to_string(1 << i) + "),2)'";
  return f;
}

class AppPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
    AppDeps d = velko::test::window_app_deps(settings_.path());
    d.textures = textures_;
    ui_ = std::make_unique<UiDriver>(std::move(d));
    ASSERT_TRUE(ui_->ok()) << ui_->error();
  }
  void TearDown() override { ui_.reset(); }

  App& app() { return ui_->app(); }

  // Drops the clip, selects it and waits for its first picture.
  void show(const fs::path& clip) {
    const std::size_t before = app().library.size();
    const int seen = textures_->pictures;
    ui_->drop_files({clip});
    ASSERT_TRUE(ui_->frames_until([&] { return app().library.size() == before + 1; }));
    auto chosen = [&] {
      return app().selected && app().library[*app().selected].file_name == platform::path_to_utf8(clip.filename());
    };
    if (!chosen()) {
      ASSERT_TRUE(ui_->click(platform::path_to_utf8(clip.filename()))) << ui_->describe();
      ASSERT_TRUE(ui_->frames_until(chosen));
    }
    await_picture(seen);
  }
  // Waits until the player is idle with a picture newer than the given count.
  void await_picture(int seen) {
    ASSERT_TRUE(ui_->frames_until([&] {
      const auto& p = app().player;
      return textures_->pictures > seen && !p.session && !p.restart_at;
    }));
    ASSERT_FALSE(app().player.error) << *app().player.error;
  }

  // The rectangle the preview picture was drawn into in the last frame.
  ImVec4 picture_rect() {
    const ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(*app().player.texture));
    ImVec4 r(1e9f, 1e9f, -1e9f, -1e9f);
    const ImDrawData* dd = ImGui::GetDrawData();
    for (int l = 0; dd && l < dd->CmdListsCount; ++l) {
      const ImDrawList* list = dd->CmdLists[l];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.UserCallback || cmd.GetTexID() != id) continue;
        for (unsigned i = 0; i < cmd.ElemCount; ++i) {
          const ImDrawVert& v = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]];
          r = ImVec4(std::min(r.x, v.pos.x), std::min(r.y, v.pos.y), std::max(r.z, v.pos.x), std::max(r.w, v.pos.y));
        }
      }
    }
    return r;
  }

  std::shared_ptr<SeenTextures> textures_ = std::make_shared<SeenTextures>();
  velko::test::TempDir settings_, media_;
  std::unique_ptr<UiDriver> ui_;
};

TEST_F(AppPreview, NonSquarePixelsArePreviewedInTheShapeOnScreen) {
  struct Case {
    const char* name;
    const char* source;
    double aspect;
  };
  for (const auto& c : {Case{"dvd.mp4", "color=c=white:s=720x480:r=25:d=0.4,setsar=8/9", 4.0 / 3.0},
                        Case{"hdv.mp4", "color=c=white:s=1440x1080:r=25:d=0.4,setsar=4/3", 16.0 / 9.0},
                        Case{"square.mp4", "color=c=white:s=720x480:r=25:d=0.4", 3.0 / 2.0}}) {
    SCOPED_TRACE(c.name);
    show(make_clip(media_.path(), c.name, c.source));
    const double picture = static_cast<double>(textures_->width) / static_cast<double>(textures_->height);
    EXPECT_NEAR(picture, c.aspect, c.aspect * 0.01) << textures_->width << "x" << textures_->height;
    const ImVec4 r = picture_rect();
    ASSERT_GT(r.z - r.x, 8.0f) << "no picture drawn";
    const double drawn = (r.z - r.x) / (r.w - r.y);
    EXPECT_NEAR(drawn, c.aspect, c.aspect * 0.01) << (r.z - r.x) << "x" << (r.w - r.y);
  }
}

TEST_F(AppPreview, TheFrameStepButtonsShowEveryFrameInTurn) {
  for (const char* rate : {"60", "30000/1001"}) {
    SCOPED_TRACE(rate);
    std::string name = std::string("count-") + rate + ".mp4";
    std::replace(name.begin(), name.end(), '/', '-');
    show(make_clip(media_.path(), name, counter_source(rate)));
    EXPECT_EQ(textures_->counter, 0u);
    auto step = [&](const char* button, unsigned want) {
      const int seen = textures_->pictures;
      ASSERT_TRUE(ui_->click(button)) << ui_->describe();
      await_picture(seen);
      EXPECT_EQ(textures_->counter, want) << "at " << app().player.position_ms << " ms";
    };
    for (unsigned j = 1; j <= 5; ++j) step("На кадр вперёд (приблизительно)", j);
    for (unsigned j = 5; j-- > 2;) step("На кадр назад (приблизительно)", j);
  }
}

}  // namespace
}  // namespace velko::app
