/*
 * Captures frames of a real window for picture tests. read_window_pixels copies the back buffer
 * and flips it so the top row comes first. render_window_alone redraws the last ImGui draw data
 * limited to one window tree before reading. GalleryHooks walks every scene twice, first dark and
 * then light. For each scene it draws frames_per_shot frames and flags the last one, which logic()
 * saves at the start of the next frame. One more frame then moves it to the next scene.
 * run_gallery drives this through the app's main loop and checks the picture count.
 */
#include "support/gallery.hpp"

#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <vector>

#include "platform/os.hpp"
#include "ui/icons.hpp"

namespace velko::test {

WindowPixels read_window_pixels(SDL_Window* window) {
  WindowPixels px;
  SDL_GL_GetDrawableSize(window, &px.width, &px.height);
  // The size is computed in size_t so the product cannot overflow int on a large window.
  px.rgba.resize(static_cast<std::size_t>(px.width) * static_cast<std::size_t>(px.height) * 4);
  glReadBuffer(GL_BACK);
  // An alignment of 1 keeps rows packed with no padding, matching width*4 bytes a row.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, px.width, px.height, GL_RGBA, GL_UNSIGNED_BYTE, px.rgba.data());
  // OpenGL's rows run bottom to top.
  const std::size_t row = static_cast<std::size_t>(px.width) * 4;
  // Swaps row y with row height-1-y. For a height of 5 it swaps 0↔4 and 1↔3 and leaves 2 in place.
  for (int y = 0; y < px.height / 2; ++y)
    std::swap_ranges(px.rgba.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(y)),
                     px.rgba.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(y + 1)),
                     px.rgba.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(px.height - 1 - y)));
  return px;
}

WindowPixels render_window_alone(SDL_Window* window, std::string_view window_id, ImVec4 clear) {
  const std::string name(window_id);
  const ImGuiWindow* root = ImGui::FindWindowByName(name.c_str());
  const ImDrawData* last = ImGui::GetDrawData();
  ImDrawData alone;
  // When the window or the draw data is missing, alone stays empty and only the clear colour is
  // drawn.
  if (root && last) {
    // Copying the whole struct keeps the display position, size and scale, so the projection
    // matches the shown frame.
    alone = *last;
    alone.CmdLists.clear();
    alone.CmdListsCount = alone.TotalVtxCount = alone.TotalIdxCount = 0;
    // Lists keep the order of the original frame so stacking stays the same. A list is kept when
    // its window's root is the named window, which includes child windows.
    for (ImDrawList* list : last->CmdLists) {
      for (const ImGuiWindow* w : GImGui->Windows) {
        if (w->DrawList != list || w->RootWindow != root) continue;
        alone.CmdLists.push_back(list);
        ++alone.CmdListsCount;
        alone.TotalVtxCount += list->VtxBuffer.Size;
        alone.TotalIdxCount += list->IdxBuffer.Size;
        break;
      }
    }
  }
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window, &w, &h);
  glViewport(0, 0, w, h);
  glClearColor(clear.x, clear.y, clear.z, clear.w);
  glClear(GL_COLOR_BUFFER_BIT);
  if (alone.CmdListsCount > 0) ImGui_ImplOpenGL3_RenderDrawData(&alone);
  return read_window_pixels(window);
}

ui::Rgba WindowPixels::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return ui::Rgba{0, 0, 0, 0};
  // For a width of 10, pixel (3,2) starts at byte (2*10+3)*4 = 92.
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
  return ui::Rgba{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

bool save_window_png(SDL_Window* window, const std::string& utf8_path) {
  const WindowPixels px = read_window_pixels(window);
  return stbi_write_png(utf8_path.c_str(), px.width, px.height, 4, px.rgba.data(), px.width * 4) != 0;
}

GalleryHooks::GalleryHooks(app::MainWindow& window, Repaint repaint, std::string folder, GalleryResult& result,
                           int frames_per_shot)
    : window_(window),
      repaint_(std::move(repaint)),
      folder_(std::move(folder)),
      result_(result),
      frames_per_shot_(frames_per_shot) {
  ui::install_icon_loader(ui::opengl_texture_maker());
  ui::install_fonts();
}

void GalleryHooks::logic(app::Frame&) {
  // The frame drawn last is on the screen now: save it before the next one.
  if (!capture_next_) return;
  // The flag is cleared before saving, so each request yields exactly one save attempt.
  capture_next_ = false;
  if (!save_window_png(window_.native(), folder_ + "/" + shot_name_ + ".png")) result_.ok = false;
  // The count includes failed writes; a failure only clears ok.
  ++result_.saved;
}

void GalleryHooks::ui(app::Frame&) {
  // Every frame asks for the next one; the loop would otherwise wait for input.
  repaint_.request();
  // Pass 0 draws in dark and pass 1 in light.
  const bool light = pass_ == 1;
  if (light != light_applied_ || !styled_) {
    ui::apply_style(light, Repaint{});
    light_applied_ = light;
    styled_ = true;
  }
  palette_ = ui::Palette::for_theme(light ? settings::Theme::Light : settings::Theme::Dark);
  draw(scene_, palette_, frames_ == 0);

  // With 4 frames a shot, frames 1–3 only draw and frame 4 flags the shot, which the next logic()
  // saves. Frame 5 still draws the old scene, then resets the counter and advances, so `first` is
  // true on each scene's first frame.
  if (++frames_ == frames_per_shot_) {
    shot_name_ = scene_name(scene_) + (light ? "-light" : "-dark");
    capture_next_ = true;
  } else if (frames_ > frames_per_shot_) {
    frames_ = 0;
    if (++scene_ == scene_count()) {
      scene_ = 0;
      // After both passes the window closes, which ends run_main_window.
      if (++pass_ == 2) window_.close();
    }
  }
}

void run_gallery(const GalleryMaker& make, int expected_pictures) {
  const auto dir = platform::env_var("VELKO_GALLERY_DIR");
  // GTEST_SKIP also returns from this function.
  if (!dir) GTEST_SKIP() << "set VELKO_GALLERY_DIR to a folder for the pictures";
  const std::string folder = platform::from_os(*dir);
  GalleryResult result;
  // result lives on this stack frame and outlives the hooks created inside the main loop.
  const int rc = app::run_main_window([&](app::CreationContext& ctx) -> Result<std::unique_ptr<app::FrameHooks>> {
    return std::unique_ptr<app::FrameHooks>(make(ctx, folder, result));
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.saved, expected_pictures);
}

}  // namespace velko::test
