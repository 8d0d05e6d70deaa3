/*
 * Draws the segments workspace with Dear ImGui. show_segments_panel draws the timeline and the
 * time readout, then a framed body through show_workspace_body, which places the transport
 * controls, the editor of the selected segment and the segment list. Timeline seeks and transport
 * clicks are written into one PlayerAction, which is returned to the caller. Segment edits go
 * straight into the SegmentList through the editor and show_segment_list. PlayerFlags, derived
 * from the media record, decide which transport buttons are enabled, and every PushID or
 * PushStyleVar is paired with a pop in the same function.
 */
#include "ui/workspace/segments_panel.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "common/numeric.hpp"
#include "media/timecode.hpp"
#include "ui/layout.hpp"
#include "ui/widgets.hpp"
#include "ui/workspace/segment_editor.hpp"
#include "ui/workspace/segment_list.hpp"
#include "ui/workspace/timeline.hpp"

namespace velko::ui {

PlayerFlags player_flags(const media::MediaInfo& m) {
  PlayerFlags f;
  f.has_duration = m.duration_ms.has_value();
  // Frame stepping needs both a duration and a usable frame rate, and sound needs at least one
  // audio codec.
  f.frame_steppable = m.duration_ms.has_value() && usable_frame_rate(m.frame_rate);
  f.has_sound = !m.audio_codecs.empty();
  return f;
}

std::vector<ControlButton> player_control_buttons(const PlayerFlags& f, bool playing, bool muted,
                                                  std::uint64_t d) {
  // The to-end button seeks to d. Play/pause is always enabled and has the selected look, mute has
  // 6 extra points before it, and the ids stay fixed while icons and texts change.
  return {
      {"player-skip-back-filled", "К началу видео", f.has_duration, false, PlayerAction::seek_and_pause(0), 0,
       "velko-to-start"},
      {"player-track-prev-filled", "На кадр назад (приблизительно)", f.frame_steppable, false,
       PlayerAction::step_frame(-1), 0, "velko-frame-back"},
      {playing ? "player-pause-filled" : "player-play-filled", playing ? "Пауза" : "Воспроизвести", true, true,
       PlayerAction::toggle_play(), 0, "velko-play-pause"},
      {"player-track-next-filled", "На кадр вперёд (приблизительно)", f.frame_steppable, false,
       PlayerAction::step_frame(+1), 0, "velko-frame-forward"},
      {"player-skip-forward-filled", "К концу видео", f.has_duration, false, PlayerAction::seek_and_pause(d), 0,
       "velko-to-end"},
      {muted ? "volume-off" : "volume", muted ? "Включить звук" : "Выключить звук", f.has_sound, false,
       PlayerAction::toggle_mute(), 6, "velko-sound"},
  };
}

std::string readout_duration_text(std::optional<std::uint64_t> d) {
  return d ? media::format_timecode(*d) : std::string("—");
}

void show_time_readout(std::uint64_t position, const Rgba& position_colour, std::optional<std::uint64_t> duration,
                       const Rgba& duration_colour) {
  const std::string left = media::format_timecode(position);
  const std::string right = readout_duration_text(duration);
  const ImVec2 ls = mono_text_size(14, left), rs = mono_text_size(14, right);
  // The row is at least 20 points tall, and each text is centred vertically, floored to whole
  // pixels.
  const float h = std::max({pt(20), ls.y, rs.y});
  const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  mono_text_at(draw, 14, ImVec2(at.x, at.y + std::floor((h - ls.y) * 0.5f)), position_colour.u32(), left);
  // The duration is right-aligned by subtracting its width from the available width.
  mono_text_at(draw, 14, ImVec2(at.x + avail - rs.x, at.y + std::floor((h - rs.y) * 0.5f)), duration_colour.u32(),
               right);
  // Text drawn on the draw list does not move the cursor, so this reserves the row.
  ImGui::Dummy(ImVec2(avail, h));
}

void show_player_controls(const Palette& p, const PlayerFlags& flags, const media::Player& player,
                          PlayerAction& action, std::uint64_t d) {
  // Narrows horizontal spacing to 4 points for the buttons only; it is popped after the group.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(pt(4), ImGui::GetStyle().ItemSpacing.y));
  ImGui::BeginGroup();
  {
    FocusRow row;
    bool first = true;
    for (const ControlButton& b : player_control_buttons(flags, player.is_playing(), player.muted, d)) {
      if (!first) ImGui::SameLine(0, pt(4 + b.space_before_pt));
      first = false;
      // A click on a disabled button leaves the action unchanged.
      if (icon_button(p, icon(b.icon), b.text, b.enabled, b.selected_look ? Look::Selected : Look::Plain, b.id)
              .clicked &&
          b.enabled)
        action = b.action;
    }
  }
  ImGui::EndGroup();
  ImGui::PopStyleVar();
}

void show_workspace_body(const Palette& p, const media::MediaInfo& media, const media::Player& player,
                         PlayerAction& action, std::uint64_t position, SegmentList* segments) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(6)));
  const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const PlayerFlags flags = player_flags(media);
  const std::uint64_t d = media.duration_ms.value_or(0);
  // Stays null without a list or with an empty one, and then no editor is drawn.
  Segment* selected = nullptr;
  std::size_t selected_index = 0;
  if (segments && !segments->segments.empty()) {
    selected_index = std::min(segments->selected, segments->segments.size() - 1);
    selected = &segments->segments[selected_index];
  }
  auto editor = [&] {
    // The fields' ids belong to this video's segment: a field being edited
    // never carries its text over into another video's or segment's editor.
    const auto& path = media.path.native();
    ImGui::PushID("velko-segment-editor");
    // The path's raw bytes go into the ID, whatever the platform's character type is.
    ImGui::PushID(reinterpret_cast<const char*>(path.data()),
                  reinterpret_cast<const char*>(path.data() + path.size()));
    // Adds the segment index, so each segment of the same video gets its own field ids.
    ImGui::PushID(static_cast<int>(selected_index));
    show_segment_editor(p, *selected, media::playhead_marks(media, position), media.duration_ms);
    ImGui::PopID();
    ImGui::PopID();
    ImGui::PopID();
  };

  // The wide layout puts the editor beside the controls, split by a vertical line.
  if (workspace_body_wide(to_pt(avail))) {
    const float row_top = ImGui::GetCursorScreenPos().y;
    show_player_controls(p, flags, player, action, d);
    if (selected) {
      // Read before SameLine and the editor group, which replace the last item's rectangle.
      const float controls_bottom = ImGui::GetItemRectMax().y;
      const float sep_x = ImGui::GetItemRectMax().x + pt(8);
      ImGui::SameLine(0, pt(16));
      ImGui::BeginGroup();
      editor();
      ImGui::EndGroup();
      // The line spans the taller of the two columns, inset 2 points at each end and offset half a
      // pixel so the 1-point stroke is drawn sharp.
      const float row_bottom = std::max(ImGui::GetItemRectMax().y, controls_bottom);
      ImGui::GetWindowDrawList()->AddLine(ImVec2(sep_x + 0.5f, row_top + pt(2)), ImVec2(sep_x + 0.5f, row_bottom - pt(2)),
                                          p[5].u32(), pt(1));
    }
  } else {
    show_player_controls(p, flags, player, action, d);
    if (selected) {
      // The height is clamped at zero when the item spacing already covers 6 points.
      ImGui::Dummy(ImVec2(0, std::max(pt(6) - ImGui::GetStyle().ItemSpacing.y, 0.0f)));
      editor();
    }
  }
  if (segments) {
    ImGui::Separator();
    // A segment added from the list starts where new_segment_start_ms puts it for the current
    // position.
    show_segment_list(p, *segments, media::new_segment_start_ms(media, position), media.duration_ms);
  }
  ImGui::PopStyleVar();
}

PlayerAction show_segments_panel(const Palette& p, const media::MediaInfo& media, const media::Player& player,
                                 SegmentList* segments) {
  // A transport click in the body is handled after the timeline and overwrites a seek from the
  // same frame.
  PlayerAction action = PlayerAction::none();
  ImGui::PushID("velko-segments-workspace");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(4)));
  TimelineState tl;
  tl.position_ms = player.position_ms;
  tl.duration_ms = media.duration_ms;
  if (segments && !segments->segments.empty())
    tl.segment = segments->segments[std::min(segments->selected, segments->segments.size() - 1)];
  if (const auto seek = show_timeline(p, tl)) action = PlayerAction::seek(*seek);

  show_time_readout(player.position_ms, p[6], media.duration_ms, p[8]);
  ImGui::Dummy(ImVec2(0, std::max(pt(4) - ImGui::GetStyle().ItemSpacing.y, 0.0f)));
  {
    // The braces end the framed block's lifetime before the style variable and ID are popped.
    FramedBlock body(block_frame(p, p[1]));
    show_workspace_body(p, media, player, action, player.position_ms, segments);
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  return action;
}

}  // namespace velko::ui
