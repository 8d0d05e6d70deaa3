#include "app/frame_loop.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>

#include "app/repaint_sdl.hpp"
#include "platform/os.hpp"
#include "ui/widgets.hpp"

namespace velko::app {

bool route_window_event(SDL_Event& ev, SDL_Window* window, std::vector<std::filesystem::path>& dropped) {
  if (ev.type == repaint_event_type()) {
    repaint_taken();
    return true;
  }
  if (ev.type == SDL_DROPFILE) {
    if (ev.drop.file) {
      dropped.push_back(platform::path_from_utf8(ev.drop.file));
      SDL_free(ev.drop.file);
      ev.drop.file = nullptr;
    }
    return true;
  }
  ImGui_ImplSDL2_ProcessEvent(&ev);
  if (ev.type == SDL_QUIT) return false;
  if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE &&
      ev.window.windowID == SDL_GetWindowID(window))
    return false;
  return true;
}

void paint_window_frame(SDL_Window* window, FrameHooks& hooks, Frame& frame) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  for (int pass = 0;; ++pass) {
    ImGui::NewFrame();
    ui::access_begin_frame();
    frame.discard_requested = false;
    hooks.logic(frame);
    hooks.ui(frame);
    if (!frame.discard_requested || pass >= 1) break;
    // The layout of this pass is thrown away and both hooks run again.
    ImGui::EndFrame();
    frame.dropped_files.clear();
  }
  ImGui::Render();
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window, &w, &h);
  glViewport(0, 0, w, h);
  const ImVec4 c = hooks.clear_color();
  glClearColor(c.x, c.y, c.z, c.w);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(window);
}

}  // namespace velko::app
