#include "app/window.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/frame_loop.hpp"
#include "app/repaint_sdl.hpp"
#include "app/window_frame.hpp"
#include "platform/os.hpp"
#include "ui/icons.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace velko::app {

namespace {

float window_scale(SDL_Window* w) {
  const int display = w ? SDL_GetWindowDisplayIndex(w) : 0;
  float ddpi = 0;
  if (SDL_GetDisplayDPI(display < 0 ? 0 : display, &ddpi, nullptr, nullptr) != 0) return 1.0f;
  return scale_from_dpi(ddpi);
}

}  // namespace

std::optional<bool> SdlMainWindow::maximized() const {
  return (SDL_GetWindowFlags(w_) & SDL_WINDOW_MAXIMIZED) != 0;
}
void SdlMainWindow::minimize() { SDL_MinimizeWindow(w_); }
void SdlMainWindow::set_maximized(bool on) {
  if (on)
    SDL_MaximizeWindow(w_);
  else
    SDL_RestoreWindow(w_);
}
void SdlMainWindow::bring_to_front() {
  SDL_ShowWindow(w_);
  if (SDL_GetWindowFlags(w_) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w_);
  SDL_RaiseWindow(w_);
}

void SdlMainWindow::hide() {
  SDL_HideWindow(w_);
  // Nothing pumps events while the exit waits: let the window system act now.
  SDL_PumpEvents();
}

float scale_from_dpi(float dpi) {
  if (!(dpi > 0.0f)) return 1.0f;
  const float s = std::round(dpi / 96.0f * 4.0f) / 4.0f;
  return std::clamp(s, 1.0f, 4.0f);
}

bool set_window_icon(SDL_Window* window, std::span<const unsigned char> rgba, int side) {
  if (!window || side <= 0 || rgba.size() != static_cast<std::size_t>(side) * side * 4) return false;
  // SDL copies the pixels; the surface only borrows them.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<unsigned char*>(rgba.data()), side, side, 32,
                                                            side * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return false;
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
  return true;
}

int run_main_window(const AppCreator& create, std::span<const unsigned char> icon_rgba) {
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  prepare_window_frame();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  if (!init_repaint_events()) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

  float scale = window_scale(nullptr);
  ui::set_pixels_per_point(scale);
  SDL_Window* window = SDL_CreateWindow(
      "Velko", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, static_cast<int>(kWindowWidthPt * scale),
      static_cast<int>(kWindowHeightPt * scale),
      SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_SetWindowMinimumSize(window, static_cast<int>(kWindowMinWidthPt * scale),
                           static_cast<int>(kWindowMinHeightPt * scale));
  if (!icon_rgba.empty()) set_window_icon(window, icon_rgba, ui::kWindowIconSide);
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) {
    std::fprintf(stderr, "OpenGL: %s\n", SDL_GetError());
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 1;
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing is stored through the toolkit
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 130");

  SdlMainWindow main_window(window);
  const Repaint repaint = make_sdl_repaint();
  CreationContext ctx{main_window, repaint};
  auto created = create(ctx);
  int exit_code = 0;
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().c_str());
    exit_code = 1;
  } else {
    std::unique_ptr<FrameHooks> hooks = std::move(created).value();
    std::vector<std::filesystem::path> dropped;
    PaintPacer pacer;
    pacer.event(PaintPacer::Clock::now());
    int painted_frames = 0;
    bool running = true;
    while (running) {
      // The first frames draw with the glyphs of the program's own texts; once
      // they are on the screen the atlas gets every other glyph, and is drawn.
      if (painted_frames >= 2 && ui::bake_remaining_glyphs()) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        pacer.timer(PaintPacer::Clock::now());
      }
      SDL_Event ev;
      bool have_event = false;
      if (!pacer.wants_frame()) {
        const int timeout = idle_timeout_ms();
        // Sleep until something happens: an idle window uses no processor time.
        have_event = timeout < 0    ? SDL_WaitEvent(&ev) == 1
                     : timeout == 0 ? SDL_PollEvent(&ev) == 1
                                    : SDL_WaitEventTimeout(&ev, timeout) == 1;
        if (!have_event) pacer.timer(PaintPacer::Clock::now());
      } else {
        have_event = SDL_PollEvent(&ev) == 1;
      }
      while (have_event) {
        if (!route_window_event(ev, window, dropped) && hooks->agree_to_close()) running = false;
        pacer.event(PaintPacer::Clock::now());
        have_event = SDL_PollEvent(&ev) == 1;
      }
      if (!running) break;

      // A move to a display of another scale rebuilds fonts and style.
      if (const float s = window_scale(window); s != ui::pixels_per_point()) {
        ui::set_pixels_per_point(s);
        SDL_SetWindowMinimumSize(window, static_cast<int>(kWindowMinWidthPt * s),
                                 static_cast<int>(kWindowMinHeightPt * s));
        ui::apply_style(ui::light_style_applied(), repaint);
      }
      if (ui::fonts_need_rebuild()) {
        ui::rebuild_fonts();
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
      }

      Frame frame{main_window, repaint, std::move(dropped)};
      dropped.clear();
      const Uint32 flags = SDL_GetWindowFlags(window);
      frame.painted = !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
      if (!frame.painted) {
        hooks->logic(frame);
        pacer.not_painted();
      } else {
        pacer.painted(paint_window_frame(window, *hooks, frame), PaintPacer::Clock::now());
        ++painted_frames;
      }
      if (main_window.close_requested()) {
        if (hooks->agree_to_close())
          running = false;
        else
          main_window.keep_open();
      }
    }
    hooks->on_exit();
    hooks.reset();
  }
  close_repaints_at_exit();

  ui::clear_icon_cache();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return exit_code;
}

}  // namespace velko::app
