#pragma once
// The two looks of the program: palettes, colour mixing, the toolkit style and the fonts.
//
// The toolkit works in physical pixels; sizes are given in points and turned into
// pixels with pt(), the display's pixels per point.
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/repaint.hpp"
#include "settings/settings.hpp"

namespace velko::ui {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;

  bool operator==(const Rgba&) const = default;
  ImU32 u32() const { return IM_COL32(r, g, b, a); }
  ImVec4 vec4() const { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }
};

// 0xRRGGBB, opaque.
constexpr Rgba rgb(std::uint32_t hex) {
  return Rgba{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
              static_cast<std::uint8_t>(hex), 255};
}

struct Palette {
  Rgba background;      // 0: window clear colour
  Rgba surface;         // 1: panels, windows, title bar
  Rgba control;         // 2: idle fill of interactive widgets
  Rgba control_hover;   // 3
  Rgba control_active;  // 4: pressed; selection
  Rgba border;          // 5
  Rgba text_primary;    // 6
  Rgba text_secondary;  // 7: idle icons
  Rgba text_muted;      // 8: hints
  Rgba accent;          // 9: links, focus rings, the export button
  Rgba on_accent;       // 10
  Rgba backdrop;        // 11
  Rgba danger;          // 12

  static Palette for_theme(settings::Theme theme);
  // Palette colour n, 0 to 12.
  const Rgba& operator[](int n) const;
  bool operator==(const Palette&) const = default;
};

// (1 - t)·a + t·b per channel, rounded half up, on the stored 8-bit values.
Rgba mix(Rgba a, Rgba b, float t);

// Pixels per point of the display the window is on.
float pixels_per_point();
void set_pixels_per_point(float ppp);
inline float pt(float points) { return points * pixels_per_point(); }
inline ImVec2 pt(float x, float y) { return ImVec2(x * pixels_per_point(), y * pixels_per_point()); }

// Text styles, in points.
inline constexpr float kSmallSize = 12, kBodySize = 14, kButtonSize = 14, kMonospaceSize = 14, kHeadingSize = 20;
// Every size the fonts are built at, in points; font() takes the nearest one.
inline constexpr float kTextSizes[] = {11, 11.5f, 12, 13, 14, 16, 20, 22};

// The complete toolkit style of a look, in points (not yet scaled).
ImGuiStyle build_style(settings::Theme theme);
// Installs the style of the chosen look, scaled to the display, and asks for one repaint.
void apply_style(bool light, const Repaint& repaint);
// The look last applied.
bool light_style_applied();

// --- Fonts ---

// The whole file, or nothing when it cannot be read or lacks the TrueType outline
// signature 00 01 00 00.
std::optional<std::vector<unsigned char>> read_truetype_file(const std::filesystem::path& p);
bool has_truetype_signature(std::span<const unsigned char> bytes);
// The signature, a table directory inside the file whose tables all lie inside
// it, and the tables a TrueType outline font needs.
bool has_sound_table_directory(std::span<const unsigned char> bytes);

struct FontFaces {
  std::vector<unsigned char> regular;  // empty: the embedded fallback face is used
  std::vector<unsigned char> bold;     // empty: no bold family
};
// The regular face first; without it nothing is taken, not even the bold one.
FontFaces read_font_faces(const std::filesystem::path& folder, std::string_view regular_name,
                          std::string_view bold_name);

// Which glyphs an atlas holds: all of glyph_ranges(), or only those the program's
// own texts need, which bake several times faster, for the first frames.
enum class GlyphSet { All, FirstFrames };

// Loads the system's UI typeface (Segoe UI on Windows) once and builds the fonts
// for the current pixels per point with the first frames' glyphs; the window then
// calls bake_remaining_glyphs. Never fails: the embedded face is the fallback,
// also when the system's file turns out to be no font.
void install_fonts();
// Installs the given faces instead of the system's (also used by tests).
void install_font_faces(FontFaces faces, GlyphSet set = GlyphSet::All);
// Rebuilds the atlas with every glyph when it holds only the first frames' ones;
// true when it did (the caller re-uploads its texture).
bool bake_remaining_glyphs();
// Rebuilds the font atlas for the current pixels per point; the caller re-uploads its texture.
void rebuild_fonts();
// True when the atlas was built for another scale than the current one.
bool fonts_need_rebuild();
bool bold_family_installed();
bool regular_face_installed();

// A font of the given size in points in the proportional family.
ImFont* font(float size_pt);
// The bold family when it is installed, else the proportional one.
ImFont* bold_font(float size_pt);

// The glyph ranges requested from every face: Latin with its extensions, Greek,
// Cyrillic, punctuation and the common symbol blocks.
const ImWchar* glyph_ranges();
// The subset the program's own texts use: Latin-1, Russian, and the few
// punctuation marks and symbols of the interface.
const ImWchar* first_frame_glyph_ranges();
// The embedded fallback face (DejaVu Sans): it draws what the system face lacks,
// and everything when there is no system face.
std::span<const unsigned char> fallback_face();

}  // namespace velko::ui
