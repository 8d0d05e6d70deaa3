/*
 * Turns the built-in SVG icons into GPU textures and decodes the PNG window icon. icon() pairs a
 * name with its asset bytes and a URI. icon_texture looks in one static cache keyed by URI and
 * pixel size. On a miss it rasterises the SVG with nanosvg and passes the pixels to the installed
 * TextureMaker. install_icon_loader must run first: without a create function icon_texture returns
 * null. svg_icon snaps its rectangle to physical pixels, so each icon is rasterised at the exact
 * size it is drawn.
 */
#include "ui/icons.hpp"

#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <tuple>

#define NANOSVG_IMPLEMENTATION
#include <nanosvg.h>
#define NANOSVGRAST_IMPLEMENTATION
#include <nanosvgrast.h>
#include <stb/stb_image.h>

#include "ui/assets.hpp"
#include "ui/style.hpp"

namespace velko::ui {

namespace {

constexpr std::string_view kUriPrefix = "bytes://icons/";

// Static state shared by every function below: the installed maker, the textures it created and a
// miss counter.
struct Cache {
  TextureMaker maker;
  // Keyed by URI, width and height, so each drawn size of an icon gets its own texture. Failed
  // rasterisations are stored as null, so they are not retried.
  std::map<std::tuple<std::string, int, int>, ImTextureID> textures;
  // Counts misses only. It is never reset, not even when the cache is cleared.
  std::uint64_t rasterisations = 0;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

const std::vector<std::string_view>& icon_names() {
  static const std::vector<std::string_view> names = {
      "alert-circle",
      "arrow-bar-to-left",
      "arrow-bar-to-right",
      "file-text",
      "flag",
      "folder-open",
      "minus",
      "moon",
      "movie",
      "player-pause-filled",
      "player-play-filled",
      "player-skip-back-filled",
      "player-skip-forward-filled",
      "player-track-next-filled",
      "player-track-prev-filled",
      "plus",
      "robot",
      "rotate-clockwise",
      "scissors",
      "square",
      "squares",
      "sun",
      "upload",
      "volume",
      "volume-off",
      "x",
  };
  return names;
}

Icon icon(std::string_view name) {
  // A missing asset gives empty bytes, so the returned Icon has empty SVG text.
  const std::string file = std::string(name) + ".svg";
  auto bytes = assets::find(file);
  return Icon{std::string(kUriPrefix) + file,
              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

std::vector<unsigned char> rasterize_svg(std::string_view svg, int w, int h) {
  // Rejects empty text and non-positive sizes before parsing, so the allocation below always has a
  // positive size.
  if (svg.empty() || w <= 0 || h <= 0) return {};
  std::string text(svg);  // the parser writes into its input
  // Parses a copy, because nsvgParse modifies the buffer it is given.
  NSVGimage* image = nsvgParse(text.data(), "px", 96.0f);
  if (!image) return {};
  std::vector<unsigned char> pixels;
  // A drawing with zero size or no shapes yields an empty vector, the same result as a parse
  // failure.
  if (image->width > 0 && image->height > 0 && image->shapes) {
    NSVGrasterizer* rast = nsvgCreateRasterizer();
    if (rast) {
      // Zero-filled, so pixels the drawing does not cover stay fully transparent.
      pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
      const float sx = w / image->width, sy = h / image->height;
      // Takes the smaller scale so the whole drawing fits. Example: a 24×24 drawing into 32×16
      // gives sx 1.33 and sy 0.67, so scale is 0.67. The drawing becomes 16×16, with tx 8 and ty
      // 0.
      const float scale = std::min(sx, sy);
      // A non-square target keeps the drawing's proportions, centred.
      const float tx = (w - image->width * scale) * 0.5f, ty = (h - image->height * scale) * 0.5f;
      // The stride is w·4 bytes, which matches the tightly packed RGBA buffer.
      nsvgRasterize(rast, image, tx, ty, scale, pixels.data(), w, h, w * 4);
      nsvgDeleteRasterizer(rast);
    }
  }
  // Freed on every path after a successful parse, including when no rasterizer could be made.
  nsvgDelete(image);
  return pixels;
}

std::span<const unsigned char> window_icon_png() { return assets::find("velko.png"); }

Result<std::vector<unsigned char>> decode_window_icon(std::span<const unsigned char> png) {
  const auto failed = [] { return fail("Не удалось открыть иконку Velko"); };
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The length limit comes from stb_image taking an int length. The first bytes must equal
  // kSignature.
  if (png.size() < sizeof kSignature || png.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()))
    return failed();
  const auto* data = reinterpret_cast<const stbi_uc*>(png.data());
  const int len = static_cast<int>(png.size());
  int w = 0, h = 0, comp = 0;
  // Only an image of the icon's size is decoded.
  if (!stbi_info_from_memory(data, len, &w, &h, &comp) || w != kWindowIconSide || h != kWindowIconSide)
    return failed();
  // The last argument forces 4 channels, so the output is RGBA whatever the file stores.
  stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (!pixels) return failed();
  std::vector<unsigned char> out;
  // Re-checks the size reported by the full decode before copying side·side·4 bytes.
  if (w == kWindowIconSide && h == kWindowIconSide)
    out.assign(pixels, pixels + static_cast<std::size_t>(kWindowIconSide) * kWindowIconSide * 4);
  stbi_image_free(pixels);
  if (out.empty()) return failed();
  return out;
}

TextureMaker opengl_texture_maker() {
  TextureMaker m;
  m.create = [](const unsigned char* rgba, int w, int h) -> ImTextureID {
    GLuint tex = 0;
    GLint last = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Drawn at exactly its pixel size: no filtering is needed.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
    // The GL texture name travels inside ImTextureID as an integer. destroy converts it back the
    // same way.
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex));
  };
  m.destroy = [](ImTextureID id) {
    GLuint tex = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(id));
    glDeleteTextures(1, &tex);
  };
  return m;
}

void clear_icon_cache() {
  Cache& c = cache();
  // Null entries are skipped because they were never created. Without a destroy function, entries
  // are only forgotten.
  if (c.maker.destroy)
    for (auto& [key, tex] : c.textures)
      if (tex) c.maker.destroy(tex);
  c.textures.clear();
}

void install_icon_loader(TextureMaker maker) {
  // Runs before the swap, so each texture is freed by the maker that created it.
  clear_icon_cache();
  cache().maker = std::move(maker);
}

std::uint64_t icon_rasterisations() { return cache().rasterisations; }

ImTextureID icon_texture(const Icon& icon, int w, int h) {
  Cache& c = cache();
  // Returns null without caching when no maker is installed or the size is not positive.
  if (!c.maker.create || w <= 0 || h <= 0) return nullptr;
  auto key = std::make_tuple(icon.uri, w, h);
  if (auto it = c.textures.find(key); it != c.textures.end()) return it->second;
  // Many sizes only come from scale changes; a full cache starts over.
  if (c.textures.size() >= 1024) clear_icon_cache();
  ++c.rasterisations;
  const auto pixels = rasterize_svg(icon.svg, w, h);
  ImTextureID tex = pixels.empty() ? nullptr : c.maker.create(pixels.data(), w, h);
  c.textures.emplace(std::move(key), tex);
  return tex;
}

SnappedRect snap_to_pixels(ImVec2 min_pt, ImVec2 max_pt, float p) {
  // Rounds to the nearest physical pixel. Example: p = 1.5 and v = 10.3 give 15.45, which rounds
  // to 15, so the result is 10.0 points.
  auto snap = [p](float v) { return static_cast<float>(std::round(static_cast<double>(v) * p) / p); };
  auto pixels = [p](float extent) -> std::uint32_t {
    const double v = std::round(static_cast<double>(extent) * p);
    // A negative, zero or NaN extent becomes 0 pixels, which svg_icon treats as nothing to draw.
    if (!(v > 0)) return 0;
    // Large extents are clamped to the uint32 maximum instead of overflowing the cast.
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
      return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
  };
  SnappedRect r;
  r.min = ImVec2(snap(min_pt.x), snap(min_pt.y));
  r.max = ImVec2(snap(max_pt.x), snap(max_pt.y));
  r.px_width = pixels(r.max.x - r.min.x);
  r.px_height = pixels(r.max.y - r.min.y);
  return r;
}

void svg_icon(ImDrawList* draw, const Image& image, ImVec2 min, ImVec2 max) {
  const float p = pixels_per_point();
  const SnappedRect r = snap_to_pixels(ImVec2(min.x / p, min.y / p), ImVec2(max.x / p, max.y / p), p);
  if (r.px_width == 0 || r.px_height == 0) return;
  const ImVec2 a(r.min.x * p, r.min.y * p), b(r.max.x * p, r.max.y * p);
  ImTextureID tex = nullptr;
  if (const Icon* ic = std::get_if<Icon>(&image.source)) {
    const auto limit = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    // Sizes that do not fit in int cannot be passed to icon_texture, so such an icon is not drawn.
    if (r.px_width > limit || r.px_height > limit) return;
    tex = icon_texture(*ic, static_cast<int>(r.px_width), static_cast<int>(r.px_height));
  } else {
    // A raw texture is drawn as given. The pixel snapping only decides its rectangle.
    tex = std::get<ImTextureID>(image.source);
  }
  if (!tex) return;  // a drawing that cannot be loaded shows nothing
  if (image.rounding > 0.0f)
    draw->AddImageRounded(tex, a, b, ImVec2(0, 0), ImVec2(1, 1), image.tint, image.rounding * p);
  else
    draw->AddImage(tex, a, b, ImVec2(0, 0), ImVec2(1, 1), image.tint);
}

void draw_icon_centered(ImDrawList* draw, const Icon& icon, ImVec2 centre, ImU32 tint, float size_pt) {
  // pt converts the point size. The square is centred by extending half of it each way from the
  // centre.
  const float half = pt(size_pt) * 0.5f;
  svg_icon(draw, Image{icon, tint, 0.0f}, ImVec2(centre.x - half, centre.y - half),
           ImVec2(centre.x + half, centre.y + half));
}

}  // namespace velko::ui
