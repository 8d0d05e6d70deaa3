#pragma once
// Decoding a small picture into a fixed-size RGBA square.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velko::platform {

// The first frame of a PNG, JPEG or GIF, each side 1 to max_side pixels,
// scaled (stretched) to size x size, 4 bytes per pixel R G B A, alpha not
// premultiplied. Nothing when the bytes are not such an image.
std::optional<std::vector<std::uint8_t>> decode_image_square(std::span<const std::uint8_t> bytes, unsigned max_side,
                                                             unsigned size);

}  // namespace velko::platform
