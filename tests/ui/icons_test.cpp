#include "ui/icons.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace velko::ui
