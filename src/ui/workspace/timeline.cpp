/*
 * Lays out the seek bar as a list of shapes, paints that list, and turns one frame's pointer and
 * arrow-key input into a seek position. timeline_track places the track inside the item's
 * rectangle, and timeline_x maps milliseconds onto it. timeline_shapes builds the drawing in
 * painting order, and timeline_seek picks the frame's seek from key_seek and pointer_seek.
 * show_timeline submits an invisible button and reads input from it. It then paints from a copy of
 * the state with focus set, reports an accessibility slider, and computes the seek on the same
 * track the shapes were built from.
 */
#include "ui/workspace/timeline.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "common/numeric.hpp"
#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

TimelineTrack timeline_track(ImVec2 r_min, ImVec2 r_max, float ppp) {
  const float w = r_max.x - r_min.x;
  TimelineTrack t;
  // The track keeps 8 points of margin on each side but is never narrower than 2 points. For
  // example, w = 100 and ppp = 1 give width 84, with left at r_min.x + 8.
  t.width = std::max(w - 16 * ppp, 2 * ppp);
  t.left = r_min.x + (w - t.width) * 0.5f;
  t.top = (r_min.y + r_max.y) * 0.5f;
  t.bottom = t.top + 8 * ppp;
  return t;
}

float timeline_x(const TimelineTrack& track, std::uint64_t t, std::uint64_t d) {
  if (d == 0) return track.left;
  // t is capped at d, so a position past the end sits at the right edge. For example, t = 30000
  // and d = 60000 give f = 0.5, which is the track's middle.
  const double f = static_cast<double>(std::min(t, d)) / static_cast<double>(d);
  return static_cast<float>(static_cast<double>(track.left) + static_cast<double>(track.width) * f);
}

int timeline_intervals(float track_width_pt) { return track_width_pt >= 460.0f ? 20 : 10; }

Rgba band_colour(const Rgba& c) {
  auto ch = [](std::uint8_t v) {
    // A channel of 255 gives 56.6, truncated to 56; a channel of 0 gives 0.5, truncated to 0.
    const float x = static_cast<float>(v) * 0.22f + 0.5f;
    return static_cast<std::uint8_t>(std::clamp(x, 0.0f, 255.0f));
  };
  return Rgba{ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

std::vector<Shape> timeline_shapes(ImVec2 r_min, ImVec2 r_max, float ppp, const Palette& p, const TimelineState& s) {
  using K = Shape::Kind;
  std::vector<Shape> out;
  const TimelineTrack tr = timeline_track(r_min, r_max, ppp);
  const float L = tr.left, T = tr.top, B = tr.bottom;
  out.push_back({K::FilledRect, ImVec2(L, T), ImVec2(tr.right(), B), 4 * ppp, 0, p[2]});
  const std::uint64_t d = s.duration_ms.value_or(0);
  // Without a duration only the empty track is drawn: no ticks, band or playhead.
  if (d == 0) return out;
  const std::uint64_t pos = std::min(s.position_ms, d);
  const float xp = timeline_x(tr, pos, d);

  // At position 0 the played part would have no width, so it is skipped.
  if (xp > L) out.push_back({K::FilledRect, ImVec2(L, T), ImVec2(xp, B), 4 * ppp, 0, p[5]});

  // Dividing by ppp gives the width in points, so the tick count does not change with the display
  // scale.
  const int n = timeline_intervals(tr.width / ppp);
  for (int i = 0; i <= n; ++i) {
    const float x = L + static_cast<float>(i) * tr.width / static_cast<float>(n);
    // Every fifth tick is long. With 10 intervals that is ticks 0, 5 and 10; with 20 it is 0, 5,
    // 10, 15 and 20. All ticks end 3 points above the track.
    const bool long_tick = i % 5 == 0;
    const float len = (long_tick ? 8 : 4) * ppp;
    out.push_back({K::Line, ImVec2(x, T - 3 * ppp - len), ImVec2(x, T - 3 * ppp), 0, 1 * ppp, long_tick ? p[8] : p[5]});
  }

  if (s.segment) {
    const float xs = timeline_x(tr, s.segment->start_ms, d);
    // A segment without an end runs to the end of the video.
    const float xe = timeline_x(tr, s.segment->end_ms.value_or(d), d);
    // A segment that is empty or reversed after capping draws nothing.
    if (xs < xe) {
      const Rgba accent = p[9];
      const float w = 1.5f * ppp, top = T - 2 * ppp, bottom = B + 2 * ppp;
      out.push_back({K::FilledRect, ImVec2(xs, T), ImVec2(xe, B), 2 * ppp, 0, band_colour(accent)});
      out.push_back({K::Line, ImVec2(xs, top), ImVec2(xs, bottom), 0, w, accent});
      out.push_back({K::Line, ImVec2(xe, top), ImVec2(xe, bottom), 0, w, accent});
      // The bracket arms reach 4 points inward, but on a narrow band they never pass the opposite
      // edge.
      const float s_end = std::min(xs + 4 * ppp, xe), e_end = std::max(xe - 4 * ppp, xs);
      for (float y : {top, bottom}) {
        out.push_back({K::Line, ImVec2(xs, y), ImVec2(s_end, y), 0, w, accent});
        out.push_back({K::Line, ImVec2(xe, y), ImVec2(e_end, y), 0, w, accent});
      }
    }
  }

  // The playhead comes after the band and the ticks, so it is painted over them.
  out.push_back({K::Line, ImVec2(xp, T - 9 * ppp), ImVec2(xp, B + 3 * ppp), 0, 1.5f * ppp, p[6]});
  out.push_back({K::FilledCircle, ImVec2(xp, T - 9 * ppp), ImVec2(xp, T - 9 * ppp), 3 * ppp, 0, p[6]});

  if (s.focused) {
    const float h = 0.5f * ppp;
    // Insetting by half the stroke keeps the outline inside the item's rectangle.
    out.push_back({K::Outline, ImVec2(r_min.x + h, r_min.y + h), ImVec2(r_max.x - h, r_max.y - h), 4 * ppp, 1 * ppp,
                   p[9]});
  }
  return out;
}

std::uint64_t key_seek(std::uint64_t p, std::uint64_t d, int direction) {
  p = std::min(p, d);
  // Any negative direction steps back one second; zero or a positive direction steps forward,
  // capped at d.
  if (direction < 0) return sub_saturating(p, 1000);
  return std::min(add_saturating(p, 1000), d);
}

std::uint64_t pointer_seek(const TimelineTrack& track, float pointer_x, std::uint64_t d) {
  // A track of zero width gives fraction 0, so the seek goes to the start.
  float f = track.width > 0 ? (pointer_x - track.left) / track.width : 0.0f;
  // A NaN fraction (a NaN pointer) counts as the start.
  f = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
  return checked_ms(static_cast<double>(d) * static_cast<double>(f));
}

std::optional<std::uint64_t> timeline_seek(const TimelineTrack& track, const TimelineState& s,
                                           const TimelineInput& in) {
  const std::uint64_t d = s.duration_ms.value_or(0);
  if (d == 0) return std::nullopt;
  std::optional<std::uint64_t> seek;
  if (in.key_presses != 0) seek = key_seek(s.position_ms, d, in.key_presses);
  // Assigned after the keys, so a held pointer wins over a key press in the same frame.
  if (in.pointer_x) seek = pointer_seek(track, *in.pointer_x, d);
  return seek;
}

namespace {

void paint(ImDrawList* draw, const std::vector<Shape>& shapes) {
  for (const Shape& s : shapes) {
    switch (s.kind) {
      case Shape::Kind::FilledRect:
        draw->AddRectFilled(s.a, s.b, s.colour.u32(), s.radius);
        break;
      case Shape::Kind::Line:
        draw->AddLine(s.a, s.b, s.colour.u32(), s.thickness);
        break;
      case Shape::Kind::FilledCircle:
        draw->AddCircleFilled(s.a, s.radius, s.colour.u32(), 16);
        break;
      case Shape::Kind::Outline:
        draw->AddRect(s.a, s.b, s.colour.u32(), s.radius, 0, s.thickness);
        break;
    }
  }
}

}  // namespace

std::optional<std::uint64_t> show_timeline(const Palette& p, const TimelineState& state) {
  const ImVec2 r_min = ImGui::GetCursorScreenPos();
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 size(w, pt(kTimelineHeight));
  const ImVec2 r_max(r_min.x + w, r_min.y + size.y);
  const std::uint64_t d = state.duration_ms.value_or(0);
  const bool seekable = d > 0;
  // This is the same string the button is given below, so the key ownership and key checks refer
  // to that button.
  const ImGuiID id = ImGui::GetID("velko-timeline");

  TimelineInput in;
  // The copy carries the focus flag to the shapes without changing the caller's state.
  TimelineState s = state;
  {
    // Without a duration the bar only reports hover: no clicks, no focus.
    DisabledScope off(!seekable);
    ImGui::InvisibleButton("velko-timeline", size);
  }
  // Only the primary button seeks to the pointer, from its press on and while it
  // drags; Space and Enter, which also activate the bar, do not.
  const bool pointer_held = seekable && ImGui::IsItemActive() &&
                            GImGui->ActiveIdSource == ImGuiInputSource_Mouse &&
                            ImGui::IsMouseDown(ImGuiMouseButton_Left);
  const bool focused = seekable && ImGui::IsItemFocused();
  if (focused) {
    // The arrows seek here instead of moving the keyboard focus.
    ImGui::SetKeyOwner(ImGuiKey_LeftArrow, id);
    ImGui::SetKeyOwner(ImGuiKey_RightArrow, id);
    // With the Repeat flag, a held arrow keeps seeking. Left is checked first, so Right counts
    // only without it.
    if (ImGui::IsKeyPressed(ImGuiKey_LeftArrow, id, ImGuiInputFlags_Repeat))
      in.key_presses = -1;
    else if (ImGui::IsKeyPressed(ImGuiKey_RightArrow, id, ImGuiInputFlags_Repeat))
      in.key_presses = +1;
  }
  if (pointer_held && ImGui::IsMousePosValid()) in.pointer_x = ImGui::GetIO().MousePos.x;
  if (seekable && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // The outline shows whenever the arrows seek here, also after a click put the focus here.
  s.focused = focused;

  paint(ImGui::GetWindowDrawList(), timeline_shapes(r_min, r_max, pixels_per_point(), p, s));

  AccessNode node(AccessRole::Slider, kTimelineAccessName, seekable);
  node.focused = focused;
  // The position is reported in seconds; for example, 90500 ms gives 90.5.
  node.value = seekable ? static_cast<double>(std::min(state.position_ms, d)) / 1000.0 : 0.0;
  node.min = r_min;
  node.max = r_max;
  access_report(std::move(node));

  // The seek uses the caller's state; the focus flag plays no part in it.
  return timeline_seek(timeline_track(r_min, r_max, pixels_per_point()), state, in);
}

}  // namespace velko::ui
