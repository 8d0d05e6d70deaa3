// The preview area's texts and geometry.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/workspace/preview_area.hpp"

namespace velko::ui {

// Formats with two decimals, then trims trailing zeros and a bare point, then turns the point into
// a comma: 1.5 gives "1.50", then "1,5"; 2.0 gives "2.00", then "2." and "2"; 29.97 stays "29,97".
// The point check leaves text without a point, such as "inf", untouched.
std::string format_short_decimal(double v) {
  std::string s = fmt::format("{:.2f}", v);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (const auto dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
  return s;
}

// Divides by 1024 until the value drops below 1024 or the unit reaches ТиБ: 1536 bytes gives 1.5,
// shown as "1,5 КиБ"; 1048576 gives 1024 КиБ, divided once more to "1 МиБ".
std::string file_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} Б", bytes);
  static constexpr std::array<std::string_view, 4> kUnits = {"КиБ", "МиБ", "ГиБ", "ТиБ"};
  double v = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The unit index stops at ТиБ, so larger sizes show as many thousands of ТиБ.
  while (v >= 1024.0 && unit + 1 < kUnits.size()) {
    v /= 1024.0;
    ++unit;
  }
  return fmt::format("{} {}", format_short_decimal(v), kUnits[unit]);
}

// Only ASCII letters of the codec are upper-cased. Audio codecs are joined with ", ", or read "Без
// звука" when there are none. The frame-rate part is left out when the rate is unknown.
std::string preview_info_line(const media::MediaInfo& m) {
  std::string codec = m.video_codec;
  for (char& c : codec)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string audio;
  for (const auto& a : m.audio_codecs) {
    if (!audio.empty()) audio += ", ";
    audio += a;
  }
  if (audio.empty()) audio = "Без звука";
  std::string line = m.container;
  line += fmt::format(" · {} × {}", m.width, m.height);
  if (m.frame_rate) line += fmt::format(" · {} кадр/с", format_short_decimal(*m.frame_rate));
  line += " · " + codec + " · " + audio + " · " + file_size_text(m.size_bytes);
  return line;
}

bool drawable_area(ImVec2 size) {
  return std::isfinite(size.x) && std::isfinite(size.y) && size.x >= 2.0f && size.y >= 2.0f;
}

// Example: R from (0,0) to (408,208) with a 1920 × 1080 source gives an inner area of 400 × 200
// and a scale of min(0.2083, 0.1852). The frame is then 355.6 × 200, centred on (204,104). The
// negated tests also reject NaN sides.
std::optional<RectF> preview_fit_rect(const RectF& r, float source_width, float source_height) {
  const float iw = r.width() - 8.0f, ih = r.height() - 8.0f;
  if (!(iw > 0.0f && ih > 0.0f) || !(source_width > 0.0f && source_height > 0.0f)) return std::nullopt;
  const float s = std::min(iw / source_width, ih / source_height);
  const float w = source_width * s, h = source_height * s;
  // An infinite source side gives a scale of 0 and a product of inf × 0, which is NaN; this test
  // rejects it.
  if (!(w > 0.0f && h > 0.0f)) return std::nullopt;
  const ImVec2 c((r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f);
  return RectF{ImVec2(c.x - w * 0.5f, c.y - h * 0.5f), ImVec2(c.x + w * 0.5f, c.y + h * 0.5f)};
}

EmptyStateLayout empty_state_layout(const RectF& card) {
  EmptyStateLayout l;
  // Example: a card 300 wide and 20 tall gives m = min(16, 150, 10) = 10, so the content is 0 high
  // and left empty. The max with 0 keeps an inverted card from growing.
  const float m = std::max(0.0f, std::min({16.0f, card.width() / 2.0f, card.height() / 2.0f}));
  const RectF content{ImVec2(card.min.x + m, card.min.y + m), ImVec2(card.max.x - m, card.max.y - m)};
  if (content.width() > 0.0f && content.height() > 0.0f) l.content = content;
  // Example: a card 300 high leaves 150 − 100 = 50 points above the icon; cards up to 200 high
  // leave 0.
  l.top_space = std::round(std::max(card.height() / 2.0f - 100.0f, 0.0f) * 32.0f) / 32.0f;
  return l;
}

bool preview_loading(const media::MediaInfo* media, const PreviewPlayer& player) {
  return media && !player.texture && !player.error;
}

PreviewPlayer preview_player(const media::Player& player) {
  PreviewPlayer v;
  if (player.texture) {
    // The player's integer handle is first widened to uintptr_t, so the cast to the toolkit's id
    // starts from an integer of pointer size.
    v.texture = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(*player.texture));
    // Without media the size stays 0 × 0, and preview_fit_rect then yields nothing to draw.
    if (player.media) {
      const auto size = media::preview_size(*player.media);
      v.texture_width = static_cast<float>(size.width);
      v.texture_height = static_cast<float>(size.height);
    }
  }
  v.error = player.error;
  v.audio_notice = player.audio_notice;
  return v;
}

}  // namespace velko::ui
