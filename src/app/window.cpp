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
#include <optional>
#include <string>

#include "app/frame_loop.hpp"
#include "app/repaint_sdl.hpp"
#include "app/window_frame.hpp"
#include "platform/os.hpp"
#include "ui/aim.hpp"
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
void SdlMainWindow::unminimise() {
  SDL_ShowWindow(w_);
  if (SDL_GetWindowFlags(w_) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w_);
}
void SdlMainWindow::bring_to_front() {
  unminimise();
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

namespace {

// The main window with its OpenGL context.
struct GlWindow {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
};

void report_sdl_error(const char* what) { std::fprintf(stderr, "%s: %s\n", what, SDL_GetError()); }

// SDL and the main window with its options: borderless, resizable, centred, of
// the program's size at the display's scale, with its icon, drawn by OpenGL 3
// with vertical sync. Nothing on failure, which is reported and leaves SDL shut.
std::optional<GlWindow> open_window(std::span<const unsigned char> icon_rgba) {
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  prepare_window_frame();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
    report_sdl_error("SDL");
    return std::nullopt;
  }
  if (!init_repaint_events()) {
    report_sdl_error("SDL");
    SDL_Quit();
    return std::nullopt;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

  const float scale = window_scale(nullptr);
  ui::set_pixels_per_point(scale);
  GlWindow w;
  w.window = SDL_CreateWindow(
      "Velko", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, static_cast<int>(kWindowWidthPt * scale),
      static_cast<int>(kWindowHeightPt * scale),
      SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!w.window) {
    report_sdl_error("SDL");
    SDL_Quit();
    return std::nullopt;
  }
  SDL_SetWindowMinimumSize(w.window, static_cast<int>(kWindowMinWidthPt * scale),
                           static_cast<int>(kWindowMinHeightPt * scale));
  if (!icon_rgba.empty()) set_window_icon(w.window, icon_rgba, ui::kWindowIconSide);
  w.gl = SDL_GL_CreateContext(w.window);
  if (!w.gl) {
    report_sdl_error("OpenGL");
    SDL_DestroyWindow(w.window);
    SDL_Quit();
    return std::nullopt;
  }
  SDL_GL_MakeCurrent(w.window, w.gl);
  SDL_GL_SetSwapInterval(1);
  return w;
}

// The toolkit on the window; nothing is stored through it.
void start_toolkit(const GlWindow& w) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui_ImplSDL2_InitForOpenGL(w.window, w.gl);
  ImGui_ImplOpenGL3_Init("#version 130");
  ui::reset_aim_guard();
}

// The toolkit, the context, the window and SDL, in the reverse order of opening.
void close_window(const GlWindow& w) {
  close_repaints_at_exit();
  ui::clear_icon_cache();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(w.gl);
  SDL_DestroyWindow(w.window);
  SDL_Quit();
}

void recreate_fonts_texture() {
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

// Sleeps until something happens unless the pacer owes a frame, then hands
// every pending event on. False when one asks the window to close and the
// hooks agree.
bool take_events(SDL_Window* window, PaintPacer& pacer, std::vector<std::filesystem::path>& dropped,
                 FrameHooks& hooks) {
  SDL_Event ev;
  bool have_event = false;
  if (!pacer.wants_frame()) {
    const int timeout = idle_timeout_ms();
    // An idle window uses no processor time.
    have_event = timeout < 0    ? SDL_WaitEvent(&ev) == 1
                 : timeout == 0 ? SDL_PollEvent(&ev) == 1
                                : SDL_WaitEventTimeout(&ev, timeout) == 1;
    if (!have_event) pacer.timer(PaintPacer::Clock::now());
  } else {
    have_event = SDL_PollEvent(&ev) == 1;
  }
  bool running = true;
  while (have_event) {
    const auto now = PaintPacer::Clock::now();
    if (!route_window_event(ev, window, dropped, now) && hooks.agree_to_close()) running = false;
    pacer.event(now);
    have_event = SDL_PollEvent(&ev) == 1;
  }
  return running;
}

// A move to a display of another scale rebuilds fonts and style; fonts rebuilt
// for any reason get a new texture.
void follow_display_scale(SDL_Window* window, const Repaint& repaint) {
  if (const float s = window_scale(window); s != ui::pixels_per_point()) {
    ui::set_pixels_per_point(s);
    SDL_SetWindowMinimumSize(window, static_cast<int>(kWindowMinWidthPt * s), static_cast<int>(kWindowMinHeightPt * s));
    ui::apply_style(ui::light_style_applied(), repaint);
  }
  if (ui::fonts_need_rebuild()) {
    ui::rebuild_fonts();
    recreate_fonts_texture();
  }
}

// Frames until the window closes: a hidden or minimised window runs only the logic.
void run_frame_loop(SDL_Window* window, SdlMainWindow& main_window, const Repaint& repaint, FrameHooks& hooks) {
  std::vector<std::filesystem::path> dropped;
  PaintPacer pacer;
  pacer.event(PaintPacer::Clock::now());
  int painted_frames = 0;
  for (;;) {
    // The first frames draw with the glyphs of the program's own texts; once
    // they are on the screen the atlas gets every other glyph, and is drawn.
    if (painted_frames >= 2 && ui::bake_remaining_glyphs()) {
      recreate_fonts_texture();
      pacer.timer(PaintPacer::Clock::now());
    }
    if (!take_events(window, pacer, dropped, hooks)) return;
    follow_display_scale(window, repaint);

    Frame frame{main_window, repaint, std::move(dropped)};
    dropped.clear();
    frame.painted = !(SDL_GetWindowFlags(window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
    if (!frame.painted) {
      hooks.logic(frame);
      pacer.not_painted();
    } else {
      const PaintedFrame drawn = paint_window_frame(window, hooks, frame, PaintPacer::Clock::now());
      pacer.painted(drawn, PaintPacer::Clock::now());
      ++painted_frames;
    }
    if (main_window.close_requested()) {
      if (hooks.agree_to_close()) return;
      main_window.keep_open();
    }
  }
}

}  // namespace

int run_main_window(const AppCreator& create, std::span<const unsigned char> icon_rgba) {
  const std::optional<GlWindow> w = open_window(icon_rgba);
  if (!w) return 1;
  start_toolkit(*w);
  SdlMainWindow main_window(w->window);
  const Repaint repaint = make_sdl_repaint();
  CreationContext ctx{main_window, repaint};
  auto created = create(ctx);
  int exit_code = 0;
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().c_str());
    exit_code = 1;
  } else {
    std::unique_ptr<FrameHooks> hooks = std::move(created).value();
    run_frame_loop(w->window, main_window, repaint, *hooks);
    hooks->on_exit();
    hooks.reset();
  }
  close_window(*w);
  return exit_code;
}

}  // namespace velko::app
