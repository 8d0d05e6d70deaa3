#pragma once
// Repaint requests as SDL user events: any thread may push them, the frame loop wakes.
#include <cstdint>

#include "common/repaint.hpp"

namespace velko::app {

// Registers the event type once; call after SDL_Init.
bool init_repaint_events();
// The registered event type (0 before init_repaint_events).
std::uint32_t repaint_event_type();
// A Repaint that wakes the frame loop now, or after a delay through an SDL timer.
Repaint make_sdl_repaint();
// The loop has taken the pending request: the next one pushes a new event.
void repaint_taken();

}  // namespace velko::app
