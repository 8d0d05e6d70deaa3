#pragma once
// The steps of the main window's loop that the program and the whole-window
// tests share: routing one SDL event, painting one frame of the hooks, and the
// decision whether to paint another frame at once or to sleep.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/frame.hpp"

union SDL_Event;
struct SDL_Window;
struct ImDrawData;

namespace velko::app {

// Hands one event to the toolkit, or collects a dropped file (taken once, by the
// next frame). A press on a control that has only just come under a resting
// pointer is held back (ui/aim.hpp); `now` is the loop's clock. False when the
// event asks the window to close.
bool route_window_event(SDL_Event& ev, SDL_Window* window, std::vector<std::filesystem::path>& dropped,
                        std::chrono::steady_clock::time_point now);

// What one painted frame drew, and whether the toolkit took input in it.
struct PaintedFrame {
  std::uint64_t fingerprint = 0;  // draw_fingerprint
  bool took_input = false;
};

// The hooks of one frame, run again when the first pass asks for its layout
// to be discarded; the toolkit's frame is left open for ImGui::Render. True
// when the toolkit took input in it.
bool run_frame_passes(FrameHooks& hooks, Frame& frame);

// One painted frame: the hooks run (twice when the first pass asks to be
// discarded), then the frame is drawn with OpenGL and shown, the hooks are
// told so, and what it shows under the pointer is noted at `now`.
PaintedFrame paint_window_frame(SDL_Window* window, FrameHooks& hooks, Frame& frame,
                                std::chrono::steady_clock::time_point now);

// A hash of everything a frame draws: vertices, indices, clip rectangles and
// textures. Two frames with the same fingerprint look the same.
std::uint64_t draw_fingerprint(const ImDrawData& data);

// When the loop paints. The toolkit settles some things over several frames
// (a list's new height, an auto-sized window, a fade), so after something
// happened the loop paints at least two frames and then goes on while each
// frame still differs from the one before; a frame equal to the one before
// means the view has settled and the loop may sleep. Something that changes on
// every frame (a turning spinner) is painted on for a second after the wake-up.
// A frame in which the toolkit took input is always followed by one more: what
// a click or a key does is done after the controls were drawn, and may take
// long (the registry, a file dialog), so neither its look nor the time decides.
class PaintPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFramesAfterEvent = 2;
  static constexpr std::chrono::milliseconds kSettleLimit{1000};

  // Input, a repaint request or a resize: at least two frames.
  void event(Clock::time_point now);
  // A timed wake-up (a tooltip's delay, the text cursor's blink): one frame.
  void timer(Clock::time_point now);
  // After each painted frame, with its fingerprint and whether it took input.
  void painted(std::uint64_t fingerprint, Clock::time_point now, bool took_input = false);
  void painted(const PaintedFrame& frame, Clock::time_point now) { painted(frame.fingerprint, now, frame.took_input); }
  // The window is not painted (hidden or minimised): nothing is owed.
  void not_painted();
  // Paint another frame at once.
  bool wants_frame() const { return owed_ > 0; }

 private:
  int owed_ = kFramesAfterEvent;
  std::optional<std::uint64_t> last_;
  Clock::time_point settle_until_{};
};

// How long the loop may sleep once the pacer wants no frame: 0 to paint one at
// once (input still queued in the toolkit, a view that asked for another frame),
// negative until an event. Call once per decision: it takes a view's request.
int idle_timeout_ms();

}  // namespace velko::app
