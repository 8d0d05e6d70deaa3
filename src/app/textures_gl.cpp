/*
 * Turns RGBA pixel buffers into OpenGL 2D textures for the media player's texture sink: create
 * makes a new texture name and uploads into it, replace re-uploads into an existing one, and
 * release deletes it. Every upload saves the currently bound 2D texture and rebinds it afterwards,
 * so the caller's binding survives.
 */
#include "app/textures_gl.hpp"

#include <SDL_opengl.h>

namespace velko::app {

namespace {

// A buffer shorter than width × height × 4 bytes is skipped: a 2×3 picture needs 24 bytes. After
// create, the name then exists but holds no image.
void upload(GLuint tex, std::size_t width, std::size_t height, std::span<const std::uint8_t> rgba, bool fresh) {
  if (rgba.size() < width * height * 4) return;  // a short picture is not drawn
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  glBindTexture(GL_TEXTURE_2D, tex);
  // Filtering and edge clamping are set once, on creation; replace keeps them.
  if (fresh) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  // RGBA rows are width × 4 bytes, always a multiple of 4, so no row padding is assumed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
}

}  // namespace

media::TextureHandle GlTextureSink::create(std::string_view, std::size_t width, std::size_t height,
                                           std::span<const std::uint8_t> rgba) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  upload(tex, width, height, rgba, true);
  return tex;
}

void GlTextureSink::replace(media::TextureHandle texture, std::size_t width, std::size_t height,
                            std::span<const std::uint8_t> rgba) {
  upload(static_cast<GLuint>(texture), width, height, rgba, false);
}

void GlTextureSink::release(media::TextureHandle texture) {
  GLuint tex = static_cast<GLuint>(texture);
  // Handle 0 names no texture, so it is skipped.
  if (tex != 0) glDeleteTextures(1, &tex);
}

}  // namespace velko::app
