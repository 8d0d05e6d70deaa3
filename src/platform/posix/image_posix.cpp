// The picture decoder of this system: stb_image (platform/stb_image.cpp) for PNG, JPEG and GIF.
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

#include <climits>

#include "platform/image.hpp"

namespace velko::platform {

// Turns encoded picture bytes into size×size RGBA pixels, stretching without keeping the aspect
// ratio. Returns nullopt for empty input, input longer than an int can count, an undecodable or
// oversized picture, or a failed resize.
std::optional<std::vector<std::uint8_t>> decode_image_square(std::span<const std::uint8_t> bytes, unsigned max_side,
                                                             unsigned size) {
  if (bytes.empty() || bytes.size() > INT_MAX) return std::nullopt;
  int w = 0, h = 0, comp = 0;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  int len = static_cast<int>(bytes.size());
  // Refuse large pictures before decoding them.
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) return std::nullopt;
  if (w < 1 || h < 1 || static_cast<unsigned>(w) > max_side || static_cast<unsigned>(h) > max_side) return std::nullopt;
  // The last argument forces four channels whatever comp reports, so the resize can treat index 3
  // as alpha.
  stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (!pixels) return std::nullopt;
  // Example: size 64 gives 64 × 64 × 4 = 16384 bytes, filled by the resize.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4, 0);
  // Stride 0 means tightly packed rows on both sides; edges are clamped.
  int ok = stbir_resize_uint8_generic(pixels, w, h, 0, out.data(), static_cast<int>(size), static_cast<int>(size), 0, 4,
                                      3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
  stbi_image_free(pixels);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace velko::platform
