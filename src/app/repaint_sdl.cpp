#include "app/repaint_sdl.hpp"

#include <SDL.h>

#include <atomic>

namespace velko::app {

namespace {

std::atomic<std::uint32_t> g_type{0};
// One event in the queue is enough however many workers ask.
std::atomic<bool> g_pending{false};

void push_now() {
  const std::uint32_t type = g_type.load();
  if (type == 0 || g_pending.exchange(true)) return;
  SDL_Event e{};
  e.type = type;
  if (SDL_PushEvent(&e) != 1) g_pending.store(false);
}

Uint32 on_timer(Uint32, void*) {
  push_now();
  return 0;  // one shot
}

}  // namespace

bool init_repaint_events() {
  if (g_type.load() != 0) return true;
  const Uint32 t = SDL_RegisterEvents(1);
  if (t == static_cast<Uint32>(-1)) return false;
  g_type.store(t);
  return true;
}

std::uint32_t repaint_event_type() { return g_type.load(); }

void repaint_taken() { g_pending.store(false); }

Repaint make_sdl_repaint() {
  return Repaint([] { push_now(); },
                 [](std::chrono::milliseconds delay) {
                   if (delay.count() <= 0) {
                     push_now();
                     return;
                   }
                   const auto ms = delay.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<Uint32>(delay.count());
                   if (SDL_AddTimer(ms, on_timer, nullptr) == 0) push_now();
                 });
}

}  // namespace velko::app
