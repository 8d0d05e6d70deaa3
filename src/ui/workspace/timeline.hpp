#pragma once
// The seek bar above the workspace: track, played part, tick scale, the selected
// segment's band and the playhead; seeking by pointer and by the arrow keys.
//
// Geometry and painting are pure: timeline_shapes() lists what is drawn, and the
// drawing code paints that list.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "media/player.hpp"
#include "ui/style.hpp"
#include "ui/workspace/segments.hpp"

namespace velko::ui {

inline constexpr float kTimelineHeight = 32;
inline constexpr const char* kTimelineAccessName = "Позиция видео в секундах";

// The track inside the timeline's rectangle (toolkit coordinates).
struct TimelineTrack {
  float left = 0, top = 0, width = 0, bottom = 0;
  float right() const { return left + width; }
};
// 8 points high, max(w − 16, 2) wide, centred across; its top on R's vertical centre.
TimelineTrack timeline_track(ImVec2 r_min, ImVec2 r_max, float pixels_per_point);

// x of a position t (capped at d); the left edge when d is 0.
float timeline_x(const TimelineTrack& track, std::uint64_t t, std::uint64_t d);

// The number of tick intervals for a track width in points: 20 from 460 up, else 10.
int timeline_intervals(float track_width_pt);

// What the timeline draws, in painting order.
struct Shape {
  enum class Kind { FilledRect, Line, FilledCircle, Outline };
  Kind kind;
  ImVec2 a, b;          // rectangle corners, line ends, circle centre in a
  float radius = 0;     // corner radius or circle radius
  float thickness = 0;  // lines and outlines
  Rgba colour;
  bool operator==(const Shape& o) const {
    return kind == o.kind && a.x == o.a.x && a.y == o.a.y && b.x == o.b.x && b.y == o.b.y && radius == o.radius &&
           thickness == o.thickness && colour == o.colour;
  }
};

struct TimelineState {
  std::uint64_t position_ms = 0;
  std::optional<std::uint64_t> duration_ms;
  // The selected segment's stored bounds, when the list is present.
  std::optional<Segment> segment;
  bool focused = false;  // the timeline has keyboard focus
};

// The band's fill: colour 9 with every channel times 0.22, plus 0.5, clamped, truncated.
Rgba band_colour(const Rgba& accent);

std::vector<Shape> timeline_shapes(ImVec2 r_min, ImVec2 r_max, float pixels_per_point, const Palette& p,
                                   const TimelineState& s);

// Seeks chosen by input in one frame.
// A key press: Left gives max(p − 1000, 0), Right min(p + 1000, d), p the capped position.
std::uint64_t key_seek(std::uint64_t p, std::uint64_t d, int direction);
// A pointer at x: d × clamp((x − L) / W, 0, 1), rounded, saturated.
std::uint64_t pointer_seek(const TimelineTrack& track, float pointer_x, std::uint64_t d);

struct TimelineInput {
  int key_presses = 0;  // +1 Right, −1 Left (Left is read first, Right only without it)
  std::optional<float> pointer_x;  // clicked or dragging with a known pointer
};
// The seek of the frame: the pointer's overrides the keys'; nothing when not seekable.
std::optional<std::uint64_t> timeline_seek(const TimelineTrack& track, const TimelineState& s,
                                           const TimelineInput& in);

// Draws the timeline across the available width and returns the frame's seek.
std::optional<std::uint64_t> show_timeline(const Palette& p, const TimelineState& s);

}  // namespace velko::ui
