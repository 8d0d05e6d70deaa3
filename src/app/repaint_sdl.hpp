#pragma once
// Repaint requests as SDL user events: any thread may push them, the frame loop wakes.
#include <cstdint>

#include "common/repaint.hpp"

namespace velko::app {

// Registers the event type once and lets requests through; call after SDL_Init.
bool init_repaint_events();
// Lets no request reach SDL any more; call before SDL_Quit. When it returns, no
// worker is inside SDL on a repaint's behalf, and later requests do nothing.
void stop_repaint_events();
// The window's last step before SDL_Quit: workers that outlive the App (a
// decoder's reader, a cancelled upload) get a short while to end, then
// stop_repaint_events.
void close_repaints_at_exit();
// The registered event type (0 before init_repaint_events).
std::uint32_t repaint_event_type();
// A Repaint that wakes the frame loop now, or after a delay through an SDL timer.
Repaint make_sdl_repaint();
// The loop has taken the pending request: the next one pushes a new event.
void repaint_taken();

}  // namespace velko::app
