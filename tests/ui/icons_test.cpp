#include "ui/icons.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ui_fixture.hpp"

namespace velko::ui {
namespace {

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
    int opaque = 0;
    for (std::size_t i = 0; i < px.size(); i += 4)
      if (px[i + 3] > 200) {
        ++opaque;
        EXPECT_GT(px[i], 240);
        EXPECT_GT(px[i + 1], 240);
        EXPECT_GT(px[i + 2], 240);
      }
    EXPECT_GT(opaque, 10);
    EXPECT_LT(opaque, 24 * 24 * 3 / 4);
  }
  EXPECT_EQ(filled, 6);
  EXPECT_TRUE(icon("no-such-icon").svg.empty());
}

TEST(Icons, RasterisingAtAnotherSizeDrawsTheSameShape) {
  // 16 and 32 pixels: the coverage grows with the area, not as a blurred copy.
  for (std::string_view name : {"x", "square", "player-play-filled"}) {
    auto count = [&](int s) {
      const auto px = rasterize_svg(icon(name).svg, s, s);
      long sum = 0;
      for (std::size_t i = 3; i < px.size(); i += 4) sum += px[i];
      return sum / 255.0;
    };
    const double small = count(16), big = count(32);
    EXPECT_GT(big / small, 2.5) << name;
    EXPECT_LT(big / small, 5.0) << name;
  }
  EXPECT_TRUE(rasterize_svg("not svg at all", 16, 16).empty() ||
              rasterize_svg("not svg at all", 16, 16) == std::vector<unsigned char>(16 * 16 * 4, 0));
}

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
  SnappedRect r = snap_to_pixels(ImVec2(0.5f, -0.5f), ImVec2(2.5f, 0.5f), 1.0f);
  EXPECT_EQ(r.min.x, 1.0f);
  EXPECT_EQ(r.min.y, -1.0f);
  EXPECT_EQ(r.max.x, 3.0f);
  EXPECT_EQ(r.max.y, 1.0f);
  EXPECT_EQ(r.px_width, 2u);
  EXPECT_EQ(r.px_height, 2u);
  r = snap_to_pixels(ImVec2(5, 5), ImVec2(4, 5.2f), 2.0f);
  EXPECT_EQ(r.px_width, 0u);
  EXPECT_EQ(r.px_height, 0u);
}

using SvgIconTest = test::UiTest;

TEST_F(SvgIconTest, IconsAreRasterisedAtTheSnappedPixelSizeAndCached) {
  set_pixels_per_point(1.25f);
  const std::uint64_t before = icon_rasterisations();
  frame([] {
    ImDrawList* d = ImGui::GetWindowDrawList();
    // Toolkit coordinates are pixels: 10.3 points is 12.875 pixels.
    svg_icon(d, Image{icon("x")}, ImVec2(10.3f * 1.25f, 5 * 1.25f), ImVec2(26.3f * 1.25f, 21 * 1.25f));
    svg_icon(d, Image{icon("x")}, ImVec2(40 * 1.25f, 5 * 1.25f), ImVec2(56 * 1.25f, 21 * 1.25f));
  });
  ASSERT_EQ(textures_.size(), 1u) << "the same size is taken from the cache";
  EXPECT_EQ(textures_[0], std::make_pair(20, 20));
  EXPECT_EQ(icon_rasterisations() - before, 1u);
  // The drawn quad covers whole pixels: from 13 to 33.
  const ImDrawData* dd = ImGui::GetDrawData();
  bool found = false;
  for (int l = 0; l < dd->CmdListsCount; ++l)
    for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
      if (v.pos.x == 13.0f) found = true;
  EXPECT_TRUE(found);

  set_pixels_per_point(2.0f);
  frame([] {
    draw_icon_centered(ImGui::GetWindowDrawList(), icon("x"), ImVec2(100, 100), IM_COL32_WHITE);
  });
  ASSERT_EQ(textures_.size(), 2u);
  EXPECT_EQ(textures_[1], std::make_pair(32, 32));
}

TEST_F(SvgIconTest, ADrawingThatCannotBeLoadedDrawsNothing) {
  frame([] {
    svg_icon(ImGui::GetWindowDrawList(), Image{Icon{"bytes://icons/broken.svg", "<svg"}}, ImVec2(0, 0),
             ImVec2(16, 16));
  });
  EXPECT_TRUE(textures_.empty());
}

TEST(WindowIcon, TheBuiltInDrawingDecodesToSixtyFourSquarePixels) {
  const auto pixels = decode_window_icon(window_icon_svg());
  ASSERT_TRUE(pixels) << pixels.error();
  ASSERT_EQ(pixels->size(), 64u * 64u * 4u);
  // Opaque in the middle, clear in the corner outside the rounded square.
  EXPECT_EQ((*pixels)[(32 * 64 + 32) * 4 + 3], 255);
  EXPECT_EQ((*pixels)[3], 0);
}

TEST(WindowIcon, ADrawingThatCannotBeDecodedGivesTheStartUpText) {
  const char* const cases[] = {
      "",
      "not a drawing",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"></svg>",
      // Shapes, but nothing visible.
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"><rect width=\"9\" height=\"9\" "
      "fill=\"none\"/></svg>",
  };
  for (const char* svg : cases) {
    const auto pixels = decode_window_icon(svg);
    ASSERT_FALSE(pixels) << svg;
    EXPECT_EQ(pixels.error(), "Не удалось открыть иконку Velko") << svg;
  }
}

#ifndef _WIN32
// The executable's icon file: one 64 × 64 entry of 32-bit pixels, bottom row
// first, blue-green-red-alpha, then an empty mask.
std::vector<unsigned char> ico_from_rgba(const std::vector<unsigned char>& rgba) {
  constexpr std::uint32_t side = kWindowIconSide;
  constexpr std::uint32_t mask_row = ((side + 31) / 32) * 4;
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
  u16(0), u16(1), u16(1);                                            // icon file, one image
  out.push_back(side), out.push_back(side), out.push_back(0), out.push_back(0);
  u16(1), u16(32), u32(image), u32(22);                              // planes, bits, size, offset
  u32(40), u32(side), u32(side * 2), u16(1), u16(32), u32(0), u32(image - 40), u32(0), u32(0), u32(0), u32(0);
  for (std::uint32_t row = side; row-- > 0;)
    for (std::uint32_t x = 0; x < side; ++x) {
      const unsigned char* p = &rgba[(row * side + x) * 4];
      out.push_back(p[2]), out.push_back(p[1]), out.push_back(p[0]), out.push_back(p[3]);
    }
  out.insert(out.end(), mask_row * side, 0);
  return out;
}

// The executable's icon is made from the window's drawing; after a change of
// the drawing, VELKO_WRITE_ICON=1 writes the file anew.
TEST(WindowIcon, TheExecutablesIconFileIsTheWindowsDrawing) {
  const auto pixels = decode_window_icon(window_icon_svg());
  ASSERT_TRUE(pixels);
  const std::vector<unsigned char> want = ico_from_rgba(*pixels);
  const std::string file = std::string(VELKO_SOURCE_DIR) + "/assets/windows/velko.ico";
  if (const char* w = std::getenv("VELKO_WRITE_ICON"); w && std::string(w) == "1") {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(want.data()),
                                                static_cast<std::streamsize>(want.size()));
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  const std::vector<unsigned char> have{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(have == want) << file << " is not the drawing's icon (" << have.size() << " bytes)";
}
#endif

}  // namespace
}  // namespace velko::ui
