#pragma once
// The preview player's textures in OpenGL, made on the main thread.
#include "media/player.hpp"

namespace velko::app {

class GlTextureSink final : public media::TextureSink {
 public:
  media::TextureHandle create(std::string_view name, std::size_t width, std::size_t height,
                              std::span<const std::uint8_t> rgba) override;
  void replace(media::TextureHandle texture, std::size_t width, std::size_t height,
               std::span<const std::uint8_t> rgba) override;
  void release(media::TextureHandle texture) override;
};

}  // namespace velko::app
