#pragma once
// Pictures of the windows for people to look at: each scene of a set drawn in
// a real window, dark then light, and saved as a PNG. The gallery tests run
// only when VELKO_GALLERY_DIR names the folder for the pictures.
#include <SDL.h>
#include <imgui.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/frame.hpp"
#include "app/window.hpp"
#include "common/repaint.hpp"
#include "ui/style.hpp"

namespace velko::test {

// Saves what the window showed last (Mesa and Wine keep it in the back
// buffer) as a PNG; false when the file could not be written.
bool save_window_png(SDL_Window* window, const std::string& utf8_path);

// What the window showed last, top row first.
struct WindowPixels {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // 4 bytes a pixel
  // The pixel at toolkit coordinates (1 pixel a point); transparent black outside.
  ui::Rgba at(int x, int y) const;
};
WindowPixels read_window_pixels(SDL_Window* window);

// The last frame drawn again with only what the window with this id (and
// its child areas) drew, over `clear`: rendered into the back buffer and read
// from there, not shown. Compared with what the frame showed, it tells whether
// anything else was drawn over that window.
WindowPixels render_window_alone(SDL_Window* window, std::string_view window_id, ImVec4 clear);

struct GalleryResult {
  int saved = 0;
  bool ok = true;
};

class GalleryHooks : public app::FrameHooks {
 public:
  GalleryHooks(app::MainWindow& window, Repaint repaint, std::string folder, GalleryResult& result,
               int frames_per_shot = 4);

  void logic(app::Frame&) final;
  void ui(app::Frame&) final;
  ImVec4 clear_color() const final { return palette_[0].vec4(); }

 protected:
  virtual std::size_t scene_count() const = 0;
  virtual std::string scene_name(std::size_t scene) const = 0;
  // Draws one frame of a scene; `first` on its first frame in each look.
  virtual void draw(std::size_t scene, const ui::Palette& p, bool first) = 0;

 private:
  app::MainWindow& window_;
  Repaint repaint_;
  std::string folder_;
  GalleryResult& result_;
  int frames_per_shot_;
  std::size_t scene_ = 0;
  int pass_ = 0, frames_ = 0;
  bool light_applied_ = false, styled_ = false, capture_next_ = false;
  std::string shot_name_;
  ui::Palette palette_ = ui::Palette::for_theme(settings::Theme::Dark);
};

using GalleryMaker =
    std::function<std::unique_ptr<GalleryHooks>(app::CreationContext&, const std::string& folder, GalleryResult&)>;

// Runs the gallery into VELKO_GALLERY_DIR and checks that every picture was
// saved; skips the test when the variable is not set.
void run_gallery(const GalleryMaker& make, int expected_pictures);

}  // namespace velko::test
