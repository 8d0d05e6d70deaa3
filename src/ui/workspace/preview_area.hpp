#pragma once
// The preview area above the editing dock: the empty-state card without a
// selected video; with one, its name, a one-line technical summary, the
// player's notices and the current frame fitted into a dark backdrop.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/player.hpp"
#include "media/probe.hpp"
#include "ui/in_sight.hpp"
#include "ui/style.hpp"

namespace velko::ui {

// v with at most two decimals and a decimal comma: 1,5; 2; 29,97.
std::string format_short_decimal(double v);
// "{} Б" below 1024 bytes, else КиБ, МиБ, ГиБ or ТиБ with a short decimal.
std::string file_size_text(std::uint64_t bytes);
// Container · size · frame rate · codec · audio · file size.
std::string preview_info_line(const media::MediaInfo& media);

// A rectangle in toolkit coordinates.
struct RectF {
  ImVec2 min, max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  bool operator==(const RectF& o) const {
    return min.x == o.min.x && min.y == o.min.y && max.x == o.max.x && max.y == o.max.y;
  }
};

// Large enough to draw into: finite and at least 2 points each way.
bool drawable_area(ImVec2 size);
// The frame inside the backdrop R: fitted into R shrunk by 4 keeping its aspect,
// centred on R's centre; nothing when the inner area is empty or a side is 0.
std::optional<RectF> preview_fit_rect(const RectF& backdrop, float source_width, float source_height);

// The empty-state card's content: R shrunk by m = max(0, min(16, w/2, h/2)),
// nothing when that is empty; and the space above the icon.
struct EmptyStateLayout {
  std::optional<RectF> content;
  float top_space = 0;  // max(h/2 − 100, 0), to the nearest 1/32 point
};
EmptyStateLayout empty_state_layout(const RectF& card);

// What the preview area reads of the player.
struct PreviewPlayer {
  std::optional<ImTextureID> texture;
  float texture_width = 0, texture_height = 0;  // pixels of the texture
  std::optional<std::string> error;
  std::optional<std::string> audio_notice;
};
// The player's texture handle is the toolkit texture id; its size is the
// preview size of the loaded video.
PreviewPlayer preview_player(const media::Player& player);

// The spinner shows: a video is selected, no frame has arrived and the player
// has not failed. The App keeps frames coming meanwhile so that it turns.
bool preview_loading(const media::MediaInfo* media, const PreviewPlayer& player);

// Sizes are in points; `tall` from 120 points of height.
inline constexpr float kTallPreview = 120;
// What the status area above always leaves of a video's preview, however
// little room there is: its name's line and a strip of its picture.
inline constexpr float kPreviewLeast = 40;

// Draws the empty state (media null) or the preview. "Выбрать видео" writes
// OpenAddVideo into the action. Where the video's name was drawn in the header.
DrawnItem show_preview_area(const Palette& p, const media::MediaInfo* media, const PreviewPlayer& player,
                            std::optional<media::PlayerAction>& action);

// Within it, exposed for the App and the tests.
DrawnItem show_preview_info(std::string_view info_line, const media::MediaInfo& media, const Rgba& name_colour,
                            const Rgba& info_colour, bool tall);
void show_player_notices(const PreviewPlayer& player, const Rgba& error_colour, const Rgba& notice_colour);

}  // namespace velko::ui
