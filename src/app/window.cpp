#include "app/window.hpp"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>
#include <SDL_opengl.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/os.hpp"

namespace velko::app {

namespace {

constexpr int kWidthPt = 1040, kHeightPt = 700, kMinWidthPt = 560, kMinHeightPt = 500;

// A font with Cyrillic glyphs; the toolkit's own font has none.
void load_fonts(ImGuiIO& io, float scale) {
  static const ImWchar ranges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0x2010, 0x2027, 0x2116, 0x2116, 0};
  io.Fonts->Clear();
  std::filesystem::path candidates[] = {
#ifdef _WIN32
      std::filesystem::path(platform::env_var("WINDIR").value_or(L"C:\\Windows")) / "Fonts" / "segoeui.ttf",
#endif
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
  };
  for (const auto& p : candidates) {
    if (!platform::is_regular_file(p)) continue;
    if (io.Fonts->AddFontFromFileTTF(platform::path_to_utf8(p).c_str(), 15.0f * scale, nullptr, ranges)) return;
  }
  ImFontConfig cfg;
  cfg.SizePixels = 13.0f * scale;
  io.Fonts->AddFontDefault(&cfg);
}

}  // namespace

int run_main_window() {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("Velko", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidthPt, kHeightPt,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_SetWindowMinimumSize(window, kMinWidthPt, kMinHeightPt);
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
  ImGui::StyleColorsDark();
  load_fonts(io, 1.0f);
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 130");

  bool running = true;
  int frames_to_draw = 2;  // the toolkit settles its layout over two frames
  while (running) {
    SDL_Event ev;
    // Sleep until something happens; an idle window uses no CPU.
    if (frames_to_draw <= 0 && SDL_WaitEvent(&ev)) {
      ImGui_ImplSDL2_ProcessEvent(&ev);
      if (ev.type == SDL_QUIT) running = false;
      frames_to_draw = 2;
    }
    while (SDL_PollEvent(&ev)) {
      ImGui_ImplSDL2_ProcessEvent(&ev);
      if (ev.type == SDL_QUIT) running = false;
      frames_to_draw = 2;
    }
    if (!running) break;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::Begin("velko-root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("Velko — нарезка, склейка и разделение видео «без потерь»…");
    ImGui::End();
    ImGui::Render();

    int w, h;
    SDL_GL_GetDrawableSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.11f, 0.11f, 0.13f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
    --frames_to_draw;
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}

}  // namespace velko::app
