#include "app/repaint_sdl.hpp"

#include <SDL.h>

#include <atomic>
#include <mutex>

#include "platform/thread.hpp"

namespace velko::app {

namespace {

std::atomic<std::uint32_t> g_type{0};
// One event in the queue is enough however many workers ask.
std::atomic<bool> g_pending{false};

// Whether SDL may take requests. Workers ask until their very end, also while
// the window is being torn down: every call into SDL happens under this lock,
// and the teardown closes the gate before SDL_Quit. Never destroyed, as a
// worker may still ask while the process runs its exit-time destructors.
struct Gate {
  std::mutex m;
  bool open = false;
};
Gate& gate() {
  static Gate* g = new Gate;
  return *g;
}

void push_now() {
  const std::uint32_t type = g_type.load();
  if (type == 0) return;
  std::lock_guard lk(gate().m);
  if (!gate().open || g_pending.exchange(true)) return;
  SDL_Event e{};
  e.type = type;
  if (SDL_PushEvent(&e) != 1) g_pending.store(false);
}

Uint32 on_timer(Uint32, void*) {
  push_now();
  return 0;  // one shot
}

void push_later(std::chrono::milliseconds delay) {
  {
    std::lock_guard lk(gate().m);
    if (!gate().open) return;
    const auto ms = delay.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<Uint32>(delay.count());
    if (SDL_AddTimer(ms, on_timer, nullptr) != 0) return;
  }
  push_now();
}

}  // namespace

bool init_repaint_events() {
  if (g_type.load() == 0) {
    const Uint32 t = SDL_RegisterEvents(1);
    if (t == static_cast<Uint32>(-1)) return false;
    g_type.store(t);
  }
  std::lock_guard lk(gate().m);
  gate().open = true;
  g_pending.store(false);  // an event of an earlier SDL run went with its queue
  return true;
}

void stop_repaint_events() {
  std::lock_guard lk(gate().m);
  gate().open = false;
}

void close_repaints_at_exit() {
  (void)platform::wait_for_detached_threads({}, std::chrono::seconds(2));
  stop_repaint_events();
}

std::uint32_t repaint_event_type() { return g_type.load(); }

void repaint_taken() { g_pending.store(false); }

Repaint make_sdl_repaint() {
  return Repaint([] { push_now(); },
                 [](std::chrono::milliseconds delay) {
                   if (delay.count() <= 0)
                     push_now();
                   else
                     push_later(delay);
                 });
}

}  // namespace velko::app
