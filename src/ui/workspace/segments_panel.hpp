#pragma once
// The segments workspace at the bottom of the main window: the timeline, the time
// readout and a framed body with the transport controls, the editor of the selected
// segment and the segment list. It returns the frame's transport request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/player.hpp"
#include "media/probe.hpp"
#include "ui/style.hpp"
#include "ui/workspace/segments.hpp"

namespace velko::ui {

using media::PlayerAction;

// Derived each frame from the media record.
struct PlayerFlags {
  bool has_duration = false;
  bool frame_steppable = false;  // a duration and a usable frame rate
  bool has_sound = false;
};
PlayerFlags player_flags(const media::MediaInfo& media);

// One transport button as drawn.
struct ControlButton {
  const char* icon;  // built-in icon name
  std::string text;  // hover text and accessible name
  bool enabled = true;
  bool selected_look = false;
  PlayerAction action;
  float space_before_pt = 0;  // extra space left of it
  const char* id = "";        // widget id, the same in every state
};
// The six buttons left to right.
std::vector<ControlButton> player_control_buttons(const PlayerFlags& flags, bool playing, bool muted,
                                                  std::uint64_t duration_ms);

// Below this body width (points) the controls and the editor stand one above the other.
inline constexpr float kWideBodyWidth = 700;
inline bool workspace_body_wide(float avail_pt) { return avail_pt >= kWideBodyWidth; }

// The readout's duration text: the duration, or "—".
std::string readout_duration_text(std::optional<std::uint64_t> duration_ms);

PlayerAction show_segments_panel(const Palette& p, const media::MediaInfo& media, const media::Player& player,
                                 SegmentList* segments);
void show_time_readout(std::uint64_t position, const Rgba& position_colour, std::optional<std::uint64_t> duration,
                       const Rgba& duration_colour);
void show_workspace_body(const Palette& p, const media::MediaInfo& media, const media::Player& player,
                         PlayerAction& action, std::uint64_t position, SegmentList* segments);
void show_player_controls(const Palette& p, const PlayerFlags& flags, const media::Player& player,
                          PlayerAction& action, std::uint64_t duration_ms);

}  // namespace velko::ui
