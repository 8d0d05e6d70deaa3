/*
 * Runs one turn of the main window's loop in pieces. route_window_event sorts each SDL event into
 * a repaint acknowledgement, a dropped file, a held-back press or toolkit input.
 * paint_window_frame sets the toolkit's frame time, runs the hooks through run_frame_passes,
 * renders with OpenGL, swaps and tells the hooks. draw_fingerprint hashes the draw data so
 * PaintPacer can tell a settled view from a changing one, and idle_timeout_ms then picks how long
 * the loop may sleep. The pacer's owed count and last fingerprint carry over between frames, and
 * frame_seconds keeps its previous context and time in statics.
 */
#include "app/frame_loop.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include "app/repaint_sdl.hpp"
#include "platform/os.hpp"
#include "ui/aim.hpp"
#include "ui/widgets.hpp"

namespace velko::app {

bool route_window_event(SDL_Event& ev, SDL_Window* window, std::vector<std::filesystem::path>& dropped,
                        std::chrono::steady_clock::time_point now) {
  // A repaint event is acknowledged with repaint_taken and goes no further; the toolkit never sees
  // it.
  if (ev.type == repaint_event_type()) {
    repaint_taken();
    return true;
  }
  if (ev.type == SDL_DROPFILE) {
    // SDL hands over the dropped path's text for the receiver to free; nulling the pointer after
    // SDL_free keeps anything later from reading or freeing it again.
    if (ev.drop.file) {
      dropped.push_back(platform::path_from_utf8(ev.drop.file));
      SDL_free(ev.drop.file);
      ev.drop.file = nullptr;
    }
    return true;
  }
  // A press or release that aim_guard turns down returns true here, before the toolkit is fed, so
  // no control ever sees it and the loop goes on.
  if (ev.type == SDL_MOUSEBUTTONDOWN &&
      !ui::aim_guard().press(ev.button.button, ImVec2(static_cast<float>(ev.button.x), static_cast<float>(ev.button.y)),
                             ev.button.clicks, now))
    return true;
  if (ev.type == SDL_MOUSEBUTTONUP && !ui::aim_guard().release(ev.button.button)) return true;
  ImGui_ImplSDL2_ProcessEvent(&ev);
  // Quit and close are checked after the toolkit has seen the event; a close for another window ID
  // is passed on but does not end the loop.
  if (ev.type == SDL_QUIT) return false;
  if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE &&
      ev.window.windowID == SDL_GetWindowID(window))
    return false;
  return true;
}

namespace {

// The toolkit's frame time (key repeat, tooltip and double-click delays) runs
// on the loop's clock, so a window driven on a fake clock behaves the same
// however slowly its frames are painted.
float frame_seconds(std::chrono::steady_clock::time_point now) {
  // The first call, a new toolkit context or a clock that did not move falls back to a sixtieth of
  // a second, so the step is never zero or negative. For example, calls at 0 s and then 0.25 s on
  // one context give 0.25.
  static const ImGuiContext* context = nullptr;
  static std::chrono::steady_clock::time_point last{};
  const ImGuiContext* current = ImGui::GetCurrentContext();
  float seconds = 1.0f / 60.0f;
  if (context == current && now > last) seconds = std::chrono::duration<float>(now - last).count();
  context = current;
  last = now;
  return seconds;
}

}  // namespace

bool run_frame_passes(FrameHooks& hooks, Frame& frame) {
  bool took_input = false;
  // At most two passes run. A discard asked in the first pass starts a second, and the second
  // returns whatever it asks, with its frame left open for Render.
  for (int pass = 0;; ++pass) {
    ImGui::NewFrame();
    // The flag is ORed over the passes, so input the toolkit consumed in a discarded pass still
    // counts.
    took_input = took_input || !GImGui->InputEventsTrail.empty();
    ui::access_begin_frame();
    // It is reset before each pass, so only a request made in this pass can start another.
    frame.discard_requested = false;
    hooks.logic(frame);
    hooks.ui(frame);
    if (!frame.discard_requested || pass >= 1) return took_input;
    // The layout of this pass is thrown away and both hooks run again.
    ImGui::EndFrame();
    // The first pass was already handed the drops; clearing them keeps the second pass from taking
    // the same drop again.
    frame.dropped_files.clear();
  }
}

PaintedFrame paint_window_frame(SDL_Window* window, FrameHooks& hooks, Frame& frame,
                                std::chrono::steady_clock::time_point now) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  // This is set after ImGui_ImplSDL2_NewFrame, which fills DeltaTime from its own timer, so the
  // loop's clock wins.
  ImGui::GetIO().DeltaTime = frame_seconds(now);
  const bool took_input = run_frame_passes(hooks, frame);
  // This is noted after the hooks and before Render, so a later press is judged against what this
  // frame put under the pointer at `now`.
  ui::aim_guard().painted(ui::aim_target_of_frame(), ImGui::GetIO().MousePos, now);
  ImGui::Render();
  int w = 0, h = 0;
  // The drawable size rather than the window size sets the viewport, so a high-DPI framebuffer is
  // filled.
  SDL_GL_GetDrawableSize(window, &w, &h);
  glViewport(0, 0, w, h);
  const ImVec4 c = hooks.clear_color();
  glClearColor(c.x, c.y, c.z, c.w);
  glClear(GL_COLOR_BUFFER_BIT);
  ImDrawData* data = ImGui::GetDrawData();
  ImGui_ImplOpenGL3_RenderDrawData(data);
  SDL_GL_SwapWindow(window);
  // presented runs after the swap, while this frame's draw data, which the fingerprint also reads,
  // is still current.
  hooks.presented();
  return PaintedFrame{draw_fingerprint(*data), took_input};
}

namespace {

// FNV-1a over 64-bit words; the tail bytes one by one.
struct Hasher {
  // Each full 8-byte word is folded in with one multiply, so a 13-byte input takes one word step
  // and five byte steps. Words are read in the machine's byte order.
  std::uint64_t h = 14695981039346656037ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      h = (h ^ w) * 1099511628211ull;
    }
    for (; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
};

}  // namespace

// Display geometry is hashed first, so a resize with identical lists still changes the result. A
// command's callback counts only by whether it is set.
std::uint64_t draw_fingerprint(const ImDrawData& data) {
  Hasher h;
  h.value(data.DisplayPos);
  h.value(data.DisplaySize);
  h.value(data.FramebufferScale);
  for (const ImDrawList* list : data.CmdLists) {
    h.bytes(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    h.bytes(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      h.value(cmd.ClipRect);
      h.value(cmd.TextureId);
      h.value(cmd.VtxOffset);
      h.value(cmd.IdxOffset);
      h.value(cmd.ElemCount);
      h.value(cmd.UserCallback != nullptr);
    }
  }
  return h.h;
}

void PaintPacer::event(Clock::time_point now) {
  // max keeps a larger debt. The event also reopens the one-second window in which a changing
  // frame earns another.
  owed_ = std::max(owed_, kFramesAfterEvent);
  settle_until_ = now + kSettleLimit;
}

void PaintPacer::timer(Clock::time_point now) {
  owed_ = std::max(owed_, 1);
  settle_until_ = now + kSettleLimit;
}

// A frame that differs from the last one inside the settle window, or that took input, keeps at
// least one more owed. After event(), owed is 2; a changed frame leaves 1; an equal frame next
// leaves 0 and the loop may sleep.
void PaintPacer::painted(std::uint64_t fingerprint, Clock::time_point now, bool took_input) {
  const bool changed = last_ != fingerprint;
  last_ = fingerprint;
  if (owed_ > 0) --owed_;
  if ((changed && now < settle_until_) || took_input) owed_ = std::max(owed_, 1);
}

void PaintPacer::not_painted() {
  // The settle deadline is kept; only the debt is dropped, since nothing painted would show.
  owed_ = 0;
  last_.reset();  // the first frame shown again is new
}

int idle_timeout_ms() {
  const ImGuiContext& g = *GImGui;
  // Input events are fed to the toolkit a few per frame; the rest wait for the next one.
  if (!g.InputEventsQueue.empty()) return 0;
  // Because of the early return above, a view's request is taken only when no input is queued, so
  // otherwise it stays for a later call. For example, a 200 ms animation with a text field active
  // gives min(200, 530) = 200.
  if (ui::take_next_frame_request()) return 0;  // a view changed after it was drawn
  int timeout = -1;
  const auto sooner = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
  if (const std::optional<int> animation = ui::take_timed_frame_request()) sooner(*animation);
  if (ImGui::GetIO().WantTextInput) sooner(530);  // the text cursor blinks
  // Tooltips appear after the pointer has rested for a moment.
  if (g.HoveredId != 0 && g.HoveredIdTimer < 1.5f) sooner(60);
  return timeout;
}

}  // namespace velko::app
