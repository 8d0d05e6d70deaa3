#pragma once
// The built-in 24 × 24 SVG icons and their rasterised textures.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace velko::ui {

// An icon: its URI "bytes://icons/{name}.svg" and its SVG text.
struct Icon {
  std::string uri;
  std::string_view svg;
};

// The built-in icon of that name (e.g. "x", "player-play-filled"); its text is empty
// when there is no such icon.
Icon icon(std::string_view name);
// The names of all built-in icons.
const std::vector<std::string_view>& icon_names();

// RGBA pixels of an SVG drawing scaled to exactly w × h pixels; empty when the
// text is not a drawing.
std::vector<unsigned char> rasterize_svg(std::string_view svg, int w, int h);

// The program's own icon: the window's, and the executable's (both made from one drawing).
inline constexpr int kWindowIconSide = 64;
// The built-in PNG image "velko.png".
std::span<const unsigned char> window_icon_png();
// The PNG image as kWindowIconSide² RGBA pixels; anything that is not a decodable
// PNG image of exactly that size fails with "Не удалось открыть иконку Velko".
Result<std::vector<unsigned char>> decode_window_icon(std::span<const unsigned char> png);

// Makes and frees textures from RGBA pixels. The default uses OpenGL; tests swap it.
struct TextureMaker {
  std::function<ImTextureID(const unsigned char* rgba, int w, int h)> create;
  std::function<void(ImTextureID)> destroy;
};
// Installs the texture maker and empties the cache (it owns the cached textures).
void install_icon_loader(TextureMaker maker);
// The OpenGL texture maker; needs a current OpenGL context.
TextureMaker opengl_texture_maker();
// Frees every cached texture.
void clear_icon_cache();
// The icon rasterised at w × h pixels, from the cache; null when it cannot be drawn.
ImTextureID icon_texture(const Icon& icon, int w, int h);
// Rasterisations done so far (the cache's misses).
std::uint64_t icon_rasterisations();

// A rectangle snapped to the physical pixel grid.
struct SnappedRect {
  ImVec2 min, max;  // points
  std::uint32_t px_width = 0, px_height = 0;
};
// Corners v → round(v·p)/p; the pixel size is round(extent·p) of the snapped rectangle.
SnappedRect snap_to_pixels(ImVec2 min_pt, ImVec2 max_pt, float pixels_per_point);

// What svg_icon draws: a built-in icon or a texture, with its display options.
struct Image {
  std::variant<Icon, ImTextureID> source;
  ImU32 tint = IM_COL32_WHITE;
  float rounding = 0.0f;  // points
};

// Draws the image into the rectangle (toolkit coordinates), snapped to whole pixels,
// an icon rasterised at exactly the snapped pixel size.
void svg_icon(ImDrawList* draw, const Image& image, ImVec2 min, ImVec2 max);
// A 16 × 16 point icon centred on a point.
void draw_icon_centered(ImDrawList* draw, const Icon& icon, ImVec2 centre, ImU32 tint, float size_pt = 16.0f);

}  // namespace velko::ui
