/*
 * Tests the built-in SVG icon set: its names, URIs and stroke or fill style, and the coverage and
 * colour of each icon once rasterised. It also tests snap_to_pixels rounding, and tests drawing
 * through svg_icon with the UI fixture, whose texture cache is keyed by pixel size. The window
 * icon's PNG bytes are decoded and compared with the source drawing and with the executable's .ico
 * file. Helpers read and write files, encode RGBA pixels in memory with stb_image_write, and build
 * a one-entry .ico by hand. With VELKO_WRITE_ICON=1 set, two tests rewrite the asset files from
 * the drawing before they compare them.
 */
#include "ui/icons.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "ui_fixture.hpp"

namespace velko::ui {
namespace {

// Every listed name must resolve to a non-empty drawing at a 24-point size, with a style chosen by
// its name.
TEST(Icons, AllTwentySixAreBuiltInDrawingsOfTwentyFourPoints) {
  ASSERT_EQ(icon_names().size(), 26u);
  int filled = 0;
  for (std::string_view name : icon_names()) {
    SCOPED_TRACE(std::string(name));
    const Icon ic = icon(name);
    EXPECT_EQ(ic.uri, "bytes://icons/" + std::string(name) + ".svg");
    ASSERT_FALSE(ic.svg.empty());
    const std::string svg(ic.svg);
    EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string::npos);
    EXPECT_NE(svg.find("width=\"24\""), std::string::npos);
    EXPECT_NE(svg.find("height=\"24\""), std::string::npos);
    // The "-filled" suffix alone picks the style checked below; of the 26 names, exactly 6 must
    // carry it.
    const bool is_filled = name.ends_with("-filled");
    filled += is_filled;
    if (is_filled) {
      EXPECT_NE(svg.find("fill=\"#ffffff\""), std::string::npos);
    } else {
      EXPECT_NE(svg.find("stroke=\"#ffffff\""), std::string::npos);
      EXPECT_NE(svg.find("stroke-width=\"2\""), std::string::npos);
      EXPECT_NE(svg.find("stroke-linecap=\"round\""), std::string::npos);
      EXPECT_NE(svg.find("fill=\"none\""), std::string::npos);
    }
    // The drawing is white and lies inside its box.
    const auto px = rasterize_svg(ic.svg, 24, 24);
    ASSERT_EQ(px.size(), 24u * 24u * 4u);
    // A pixel counts as drawn once its alpha is above 200, and every such pixel must be close to
    // white.
    int opaque = 0;
    for (std::size_t i = 0; i < px.size(); i += 4)
      if (px[i + 3] > 200) {
        ++opaque;
        EXPECT_GT(px[i], 240);
        EXPECT_GT(px[i + 1], 240);
        EXPECT_GT(px[i + 2], 240);
      }
    EXPECT_GT(opaque, 10);
    // The bound is three quarters of 576 pixels, i.e. 432. It keeps an icon from being a solid
    // block, while the lower bound of 10 keeps it from being empty.
    EXPECT_LT(opaque, 24 * 24 * 3 / 4);
  }
  EXPECT_EQ(filled, 6);
  // An unknown name gives an Icon with an empty drawing rather than failing.
  EXPECT_TRUE(icon("no-such-icon").svg.empty());
}

TEST(Icons, RasterisingAtAnotherSizeDrawsTheSameShape) {
  // 16 and 32 pixels: the coverage grows with the area, not as a blurred copy.
  for (std::string_view name : {"x", "square", "player-play-filled"}) {
    // Sums alpha over the image and divides by 255, giving the coverage in whole-pixel units.
    auto count = [&](int s) {
      const auto px = rasterize_svg(icon(name).svg, s, s);
      long sum = 0;
      for (std::size_t i = 3; i < px.size(); i += 4) sum += px[i];
      return sum / 255.0;
    };
    const double small = count(16), big = count(32);
    // A 32-pixel square has four times the area of a 16-pixel one. The range 2.5 to 5 allows for
    // anti-aliased edges.
    EXPECT_GT(big / small, 2.5) << name;
    EXPECT_LT(big / small, 5.0) << name;
  }
  // Input that does not parse may come back either as no pixels or as a fully transparent buffer
  // of the requested size.
  EXPECT_TRUE(rasterize_svg("not svg at all", 16, 16).empty() ||
              rasterize_svg("not svg at all", 16, 16) == std::vector<unsigned char>(16 * 16 * 4, 0));
}

// The right edge works the same way as the left: 26.3 × 1.25 = 32.875 rounds to 33 pixels, i.e.
// 26.4 points, and 33 - 13 gives the width of 20. Vertically, 4 and 20 points are 5 and 25 pixels,
// giving a height of 20.
TEST(SnapToPixels, TheQuarterScaleExample) {
  // At 1.25 a 16-point icon starting at 10.3 starts at 10.4 (13 pixels) and is 20 pixels wide.
  const SnappedRect r = snap_to_pixels(ImVec2(10.3f, 4.0f), ImVec2(26.3f, 20.0f), 1.25f);
  EXPECT_NEAR(r.min.x, 10.4f, 1e-5);
  EXPECT_NEAR(r.min.x * 1.25f, 13.0f, 1e-4);
  EXPECT_NEAR(r.max.x, 26.4f, 1e-5);
  EXPECT_EQ(r.px_width, 20u);
  EXPECT_EQ(r.px_height, 20u);
}

TEST(SnapToPixels, HalvesRoundAwayFromZeroAndEmptyRectsHaveNoPixels) {
  // At scale 1, 0.5 → 1, -0.5 → -1 and 2.5 → 3, so each side is 2 pixels.
  SnappedRect r = snap_to_pixels(ImVec2(0.5f, -0.5f), ImVec2(2.5f, 0.5f), 1.0f);
  EXPECT_EQ(r.min.x, 1.0f);
  EXPECT_EQ(r.min.y, -1.0f);
  EXPECT_EQ(r.max.x, 3.0f);
  EXPECT_EQ(r.max.y, 1.0f);
  EXPECT_EQ(r.px_width, 2u);
  EXPECT_EQ(r.px_height, 2u);
  // At scale 2 the max x (8 pixels) lies left of the min x (10), and 10.4 rounds to the same 10 as
  // the min y. Both sizes come out as 0 rather than negative.
  r = snap_to_pixels(ImVec2(5, 5), ImVec2(4, 5.2f), 2.0f);
  EXPECT_EQ(r.px_width, 0u);
  EXPECT_EQ(r.px_height, 0u);
}

using SvgIconTest = test::UiTest;

TEST_F(SvgIconTest, IconsAreRasterisedAtTheSnappedPixelSizeAndCached) {
  // At 1.25, both icons below span 16 points, i.e. 20 pixels, so they share one texture.
  set_pixels_per_point(1.25f);
  const std::uint64_t before = icon_rasterisations();
  frame([] {
    ImDrawList* d = ImGui::GetWindowDrawList();
    // Toolkit coordinates are pixels: 10.3 points is 12.875 pixels.
    svg_icon(d, Image{icon("x")}, ImVec2(10.3f * 1.25f, 5 * 1.25f), ImVec2(26.3f * 1.25f, 21 * 1.25f));
    // The second icon runs from 50 to 70 pixels: the same 20-pixel size at a different place.
    svg_icon(d, Image{icon("x")}, ImVec2(40 * 1.25f, 5 * 1.25f), ImVec2(56 * 1.25f, 21 * 1.25f));
  });
  // textures_ records the width and height of each texture the fixture creates, in the order they
  // were created.
  ASSERT_EQ(textures_.size(), 1u) << "the same size is taken from the cache";
  EXPECT_EQ(textures_[0], std::make_pair(20, 20));
  EXPECT_EQ(icon_rasterisations() - before, 1u);
  // The drawn quad covers whole pixels: from 13 to 33.
  const ImDrawData* dd = ImGui::GetDrawData();
  bool found = false;
  // Searches every vertex of every draw list for the first icon's snapped left edge at 13 pixels.
  for (int l = 0; l < dd->CmdListsCount; ++l)
    for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
      if (v.pos.x == 13.0f) found = true;
  EXPECT_TRUE(found);

  // At scale 2 the centred icon needs 32 pixels, a size not yet in the cache, so a second texture
  // is made.
  set_pixels_per_point(2.0f);
  frame([] {
    draw_icon_centered(ImGui::GetWindowDrawList(), icon("x"), ImVec2(100, 100), IM_COL32_WHITE);
  });
  ASSERT_EQ(textures_.size(), 2u);
  EXPECT_EQ(textures_[1], std::make_pair(32, 32));
}

TEST_F(SvgIconTest, ADrawingThatCannotBeLoadedDrawsNothing) {
  frame([] {
    // The drawing is cut off after "<svg", so it cannot load; no texture is created and nothing is
    // drawn.
    svg_icon(ImGui::GetWindowDrawList(), Image{Icon{"bytes://icons/broken.svg", "<svg"}}, ImVec2(0, 0),
             ImVec2(16, 16));
  });
  EXPECT_TRUE(textures_.empty());
}

// The program's icon drawing, kept beside the assets it is made into.
std::string icon_drawing() {
  // VELKO_SOURCE_DIR is fixed at build time. If the file is missing the result is an empty string,
  // which the callers assert against.
  std::ifstream in(std::string(VELKO_SOURCE_DIR) + "/assets/source/velko.svg", std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> read_file(const std::string& path) {
  // If the file is missing the result is an empty vector, which then fails the byte comparisons.
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool write_icon_files() {
  const char* w = std::getenv("VELKO_WRITE_ICON");
  // Only the exact value "1" turns writing on.
  return w && std::string(w) == "1";
}

// Write callback for stb_image_write: ctx is the output vector, and each chunk is appended in the
// order it arrives.
void append_to(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(ctx);
  const auto* p = static_cast<const unsigned char*>(data);
  out->insert(out->end(), p, p + size);
}

// RGBA pixels written as PNG (or, with jpeg set, as JPEG), top row first.
std::vector<unsigned char> encode(const std::vector<unsigned char>& rgba, int w, int h, bool jpeg = false) {
  std::vector<unsigned char> out;
  // The flip setting is global to stb_image_write; clearing it keeps row 0 at the top, matching
  // the rasteriser's order.
  stbi_flip_vertically_on_write(0);
  // The JPEG quality is 90. The PNG row stride is w × 4 bytes for the four channels.
  const int ok = jpeg ? stbi_write_jpg_to_func(append_to, &out, w, h, 4, rgba.data(), 90)
                      : stbi_write_png_to_func(append_to, &out, w, h, 4, rgba.data(), w * 4);
  EXPECT_NE(ok, 0);
  return out;
}

// A solid, fully opaque image of one colour, so that any accepted decode can be compared byte for
// byte.
std::vector<unsigned char> orange(int w, int h) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 240, px[i + 1] = 122, px[i + 2] = 50, px[i + 3] = 255;
  return px;
}

TEST(WindowIcon, TheBuiltInImageDecodesToSixtyFourSquarePixels) {
  const auto png = window_icon_png();
  // 33 bytes is the 8-byte signature plus the IHDR chunk: 4 for length, 4 for type, 13 of data and
  // a 4-byte CRC.
  ASSERT_GT(png.size(), 33u);
  // An 8-bit RGBA image: bit depth and colour type of the header.
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
  const auto pixels = decode_window_icon(png);
  ASSERT_TRUE(pixels) << pixels.error();
  ASSERT_EQ(pixels->size(), 64u * 64u * 4u);
  // Opaque in the middle, clear in the corner outside the rounded square.
  EXPECT_EQ((*pixels)[(32 * 64 + 32) * 4 + 3], 255);
  EXPECT_EQ((*pixels)[3], 0);
}

TEST(WindowIcon, AnythingButADecodableSixtyFourSquareImageGivesTheStartUpText) {
  const auto builtin = window_icon_png();
  const std::vector<unsigned char> png(builtin.begin(), builtin.end());
  auto cut = [&](std::size_t n) { return std::vector<unsigned char>(png.begin(), png.begin() + n); };
  auto text = [](std::string_view s) { return std::vector<unsigned char>(s.begin(), s.end()); };
  std::vector<unsigned char> bad_data = png;
  // The first image-data chunk's compressed stream, overwritten from its third byte.
  const std::size_t idat = std::string_view(reinterpret_cast<const char*>(png.data()), png.size()).find("IDAT");
  ASSERT_NE(idat, std::string_view::npos);
  // Offset 4 from "IDAT" is the start of the data. The bytes from offset 6 up to offset 40, or the
  // end of the buffer, become 0xFF.
  for (std::size_t i = idat + 6; i < idat + 40 && i < bad_data.size(); ++i) bad_data[i] = 0xFF;
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  // Cutting 12 bytes drops the IEND chunk, which is only a length, a type and a CRC. Images of the
  // wrong size and a JPEG of the right size must fail just like damaged input.
  const Case cases[] = {
      {"nothing", {}},
      {"text", text("not a picture")},
      {"the signature alone", cut(8)},
      {"the header alone", cut(33)},
      {"half the image", cut(png.size() / 2)},
      {"all but the end chunk", cut(png.size() - 12)},
      {"a broken compressed stream", bad_data},
      {"a smaller image", encode(orange(32, 32), 32, 32)},
      {"a wider image", encode(orange(64, 32), 64, 32)},
      {"a larger image", encode(orange(128, 128), 128, 128)},
      {"a JPEG of the size", encode(orange(64, 64), 64, 64, true)},
  };
  for (const Case& c : cases) {
    const auto pixels = decode_window_icon(c.bytes);
    ASSERT_FALSE(pixels) << c.what;
    // Every kind of failure gives the same message.
    EXPECT_EQ(pixels.error(), "Не удалось открыть иконку Velko") << c.what;
  }
  // The same writer's image of the right size is taken, pixel for pixel.
  const auto ok = decode_window_icon(encode(orange(64, 64), 64, 64));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(*ok == orange(64, 64));
}

// The built-in image is the drawing rasterised at its size; after a change of
// the drawing, VELKO_WRITE_ICON=1 writes the image anew.
TEST(WindowIcon, TheBuiltInImageIsTheDrawing) {
  const std::string svg = icon_drawing();
  ASSERT_FALSE(svg.empty());
  // kWindowIconSide is 64, as the size assert below requires.
  const auto drawn = rasterize_svg(svg, kWindowIconSide, kWindowIconSide);
  ASSERT_EQ(drawn.size(), 64u * 64u * 4u);
  const std::string file = std::string(VELKO_SOURCE_DIR) + "/assets/velko.png";
  // The file is written before it is read, so the byte comparison below then checks the new file
  // against the bytes the program was built with.
  if (write_icon_files()) write_file(file, encode(drawn, kWindowIconSide, kWindowIconSide));
  const auto builtin = window_icon_png();
  EXPECT_TRUE(read_file(file) == std::vector<unsigned char>(builtin.begin(), builtin.end()))
      << "the program was built from another " << file;
  const auto pixels = decode_window_icon(builtin);
  ASSERT_TRUE(pixels) << pixels.error();
  // The decoded built-in image must equal the rasterised drawing in every channel of every pixel.
  EXPECT_TRUE(*pixels == drawn) << file << " is not the drawing";
}

#ifndef _WIN32
// The executable's icon file: one 64 × 64 entry of 32-bit pixels, bottom row
// first, blue-green-red-alpha, then an empty mask.
std::vector<unsigned char> ico_from_rgba(const std::vector<unsigned char>& rgba) {
  constexpr std::uint32_t side = kWindowIconSide;
  // Each mask row holds one bit per pixel, padded to 32 bits: (64 + 31) / 32 × 4 = 8 bytes.
  constexpr std::uint32_t mask_row = ((side + 31) / 32) * 4;
  // 40-byte bitmap header + 64 × 64 × 4 = 16384 pixel bytes + 8 × 64 = 512 mask bytes gives 16936.
  constexpr std::uint32_t image = 40 + side * side * 4 + mask_row * side;
  std::vector<unsigned char> out;
  auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // Directory header: a reserved 0, a type of 1 for an icon, and a count of 1 image.
  u16(0), u16(1), u16(1);                                            // icon file, one image
  // Entry width and height as single bytes, then a colour count of 0 and a reserved 0.
  out.push_back(side), out.push_back(side), out.push_back(0), out.push_back(0);
  // The data starts at offset 22, after the 6-byte directory header and the one 16-byte entry.
  u16(1), u16(32), u32(image), u32(22);                              // planes, bits, size, offset
  // The height field is doubled because it counts the colour rows and the mask rows together. The
  // compression is 0, and the size field leaves out the 40-byte header.
  u32(40), u32(side), u32(side * 2), u16(1), u16(32), u32(0), u32(image - 40), u32(0), u32(0), u32(0), u32(0);
  // `row` counts down from 63 to 0, so the bottom row is written first.
  for (std::uint32_t row = side; row-- > 0;)
    for (std::uint32_t x = 0; x < side; ++x) {
      const unsigned char* p = &rgba[(row * side + x) * 4];
      // RGBA becomes blue, green, red, alpha.
      out.push_back(p[2]), out.push_back(p[1]), out.push_back(p[0]), out.push_back(p[3]);
    }
  // The mask is all zeros, so transparency comes from the alpha bytes alone.
  out.insert(out.end(), mask_row * side, 0);
  return out;
}

// The executable's icon is made from the same drawing as the window's image;
// after a change of the drawing, VELKO_WRITE_ICON=1 writes the file anew.
TEST(WindowIcon, TheExecutablesIconFileIsTheDrawing) {
  const std::string svg = icon_drawing();
  ASSERT_FALSE(svg.empty());
  // The expected file is built from the source drawing, not from the PNG, so this checks the
  // drawing and the .ico directly.
  const std::vector<unsigned char> want = ico_from_rgba(rasterize_svg(svg, kWindowIconSide, kWindowIconSide));
  const std::string file = std::string(VELKO_SOURCE_DIR) + "/assets/windows/velko.ico";
  if (write_icon_files()) write_file(file, want);
  const std::vector<unsigned char> have = read_file(file);
  EXPECT_TRUE(have == want) << file << " is not the drawing's icon (" << have.size() << " bytes)";
  // And it is the window's image.
  const auto window = decode_window_icon(window_icon_png());
  ASSERT_TRUE(window) << window.error();
  // Building the .ico from the decoded window image must give the same bytes, which ties together
  // the drawing, the PNG and the .ico.
  EXPECT_TRUE(have == ico_from_rgba(*window));
}
#endif

}  // namespace
}  // namespace velko::ui
