/*
 * Tests the two 13-colour themed palettes, colour mixing and the toolkit style built from each
 * palette and scaled to the display. Most of the file covers fonts. read_font_faces loads the
 * regular and bold files and keeps only those with a TrueType signature, and install_font_faces
 * builds the atlas from them. When the system face is missing or unusable, an embedded fallback
 * face is used or merged in. Glyphs can be baked in two stages: a small first-frames set, then one
 * bake of the rest.
 */
#include "ui/style.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cmath>
#include <cstring>
#include <string>

#include "platform/folders.hpp"
#include "platform/os.hpp"
#include "support/support.hpp"
#include "ui_fixture.hpp"

namespace velko::ui {
namespace {

using settings::Theme;

// Each palette is readable by index 0–12 and by named members. The indexed colours must equal
// these RGB values in this order, and every one is fully opaque.
TEST(Palette, BothThemesHoldTheirThirteenColoursInOrder) {
  const std::uint32_t dark[13] = {0x19191B, 0x202022, 0x28282B, 0x303033, 0x363537, 0x39393D, 0xF1F0F2,
                                  0xC2C1C6, 0xA2A1A8, 0xFFAB65, 0x26150C, 0x0F0F11, 0xFF9791};
  const std::uint32_t light[13] = {0xF4F4F6, 0xFCFCFD, 0xEDEDF0, 0xE5E5E9, 0xE2E0E4, 0xDADAE0, 0x212125,
                                   0x4F4F56, 0x63636C, 0x9E460E, 0xFFFCF9, 0x17171A, 0xA62926};
  const Palette d = Palette::for_theme(Theme::Dark), l = Palette::for_theme(Theme::Light);
  for (int n = 0; n < 13; ++n) {
    EXPECT_EQ(d[n], rgb(dark[n])) << "dark colour " << n;
    EXPECT_EQ(l[n], rgb(light[n])) << "light colour " << n;
    EXPECT_EQ(d[n].a, 255);
  }
  EXPECT_EQ(d.background, rgb(0x19191B));
  EXPECT_EQ(d.danger, rgb(0xFF9791));
  EXPECT_EQ(l.accent, rgb(0x9E460E));
}

// mix interpolates each channel, alpha included, on the stored 0–255 values and adds 0.5 before
// truncating. For 0 and 255 at t = 0.5 that gives 127.5 + 0.5 = 128. A t above 1 does not push a
// channel past 255.
TEST(Mix, RoundsHalfUpOnTheStoredValues) {
  struct Case {
    Rgba a, b;
    float t;
    Rgba want;
  };
  const Palette d = Palette::for_theme(Theme::Dark);
  const Case cases[] = {
      {rgb(0x000000), rgb(0xFFFFFF), 0.5f, rgb(0x808080)},  // 127.5 + 0.5, truncated
      {rgb(0x123456), rgb(0xABCDEF), 0.0f, rgb(0x123456)},
      {rgb(0x123456), rgb(0xABCDEF), 1.0f, rgb(0xABCDEF)},
      {d.text_muted, d.surface, 0.5f, rgb(0x616165)},        // the disabled icon colour
      {d.control_hover, d.danger, 0.2f, rgb(0x594546)},      // danger hover fill
      {rgb(0xFFFFFF), rgb(0xFFFFFF), 1.5f, rgb(0xFFFFFF)},   // clamped at 255
      {Rgba{0, 0, 0, 0}, Rgba{0, 0, 0, 255}, 0.5f, Rgba{0, 0, 0, 128}},
  };
  for (const Case& c : cases) {
    const Rgba got = mix(c.a, c.b, c.t);
    EXPECT_EQ(got, c.want) << int(got.r) << "," << int(got.g) << "," << int(got.b) << "," << int(got.a);
  }
}

using StyleTest = test::UiTest;

// Compares only the colour table, as raw bytes, and a few metrics. That is enough to tell the two
// themes apart and to detect a style that fails to return exactly to its first state.
bool same_style(const ImGuiStyle& a, const ImGuiStyle& b) {
  return std::memcmp(a.Colors, b.Colors, sizeof a.Colors) == 0 && a.ItemSpacing.x == b.ItemSpacing.x &&
         a.WindowRounding == b.WindowRounding && a.FrameRounding == b.FrameRounding &&
         a.WindowPadding.x == b.WindowPadding.x && a.ScrollbarSize == b.ScrollbarSize &&
         a.DisabledAlpha == b.DisabledAlpha;
}

// Dark, light, dark again: the second dark style must match the first bit for bit, so nothing from
// the light pass may leak. Each apply calls the repaint callback once, giving three calls.
TEST_F(StyleTest, SwitchingBackGivesTheFirstStyleAndOneRepaintEach) {
  int repaints = 0;
  Repaint r([&] { ++repaints; });
  apply_style(false, r);
  const ImGuiStyle first_dark = ImGui::GetStyle();
  apply_style(true, r);
  const ImGuiStyle light = ImGui::GetStyle();
  apply_style(false, r);
  EXPECT_TRUE(same_style(ImGui::GetStyle(), first_dark));
  EXPECT_FALSE(same_style(light, first_dark));
  EXPECT_EQ(repaints, 3);
  // Tracks the last applied theme, not whether a light style was ever applied.
  EXPECT_FALSE(light_style_applied());
}

TEST_F(StyleTest, StylesComeFromTheirPalettes) {
  const ImGuiStyle dark = build_style(Theme::Dark), light = build_style(Theme::Light);
  const Palette d = Palette::for_theme(Theme::Dark), l = Palette::for_theme(Theme::Light);
  // Compares only RGB against the palette byte divided by 255, with a small tolerance for float
  // rounding. Alpha is not checked.
  auto eq = [](const ImVec4& v, const Rgba& c) {
    return std::abs(v.x - c.r / 255.0f) < 1e-4 && std::abs(v.y - c.g / 255.0f) < 1e-4 &&
           std::abs(v.z - c.b / 255.0f) < 1e-4;
  };
  EXPECT_TRUE(eq(dark.Colors[ImGuiCol_WindowBg], d.surface));
  EXPECT_TRUE(eq(light.Colors[ImGuiCol_WindowBg], l.surface));
  // The text field: background colour in Dark, control colour in Light.
  EXPECT_TRUE(eq(dark.Colors[ImGuiCol_FrameBg], d.background));
  EXPECT_TRUE(eq(light.Colors[ImGuiCol_FrameBg], l.control));
  EXPECT_TRUE(eq(dark.Colors[ImGuiCol_Button], d.control));
  EXPECT_TRUE(eq(dark.Colors[ImGuiCol_ButtonHovered], d.control_hover));
  EXPECT_TRUE(eq(dark.Colors[ImGuiCol_ButtonActive], d.control_active));
  EXPECT_TRUE(eq(dark.Colors[ImGuiCol_Border], d.border));
  EXPECT_TRUE(eq(light.Colors[ImGuiCol_NavHighlight], l.accent));
  // These are unscaled metrics in points; TheAppliedStyleIsScaledToTheDisplay checks how
  // apply_style multiplies them.
  EXPECT_EQ(dark.ItemSpacing.x, 8);
  EXPECT_EQ(dark.FramePadding.y, 4);
  EXPECT_EQ(dark.WindowPadding.x, 12);
  EXPECT_EQ(dark.WindowRounding, 12);
  EXPECT_EQ(dark.FrameRounding, 8);
  EXPECT_EQ(dark.ScrollbarSize, 8);
  EXPECT_FLOAT_EQ(dark.DisabledAlpha, 0.55f);
}

TEST_F(StyleTest, TheAppliedStyleIsScaledToTheDisplay) {
  // At 2 pixels per point the applied style doubles the built metrics: ItemSpacing.x 8 → 16 and
  // WindowRounding 12 → 24.
  set_pixels_per_point(2.0f);
  apply_style(true, Repaint{});
  EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 16);
  EXPECT_EQ(ImGui::GetStyle().WindowRounding, 24);
}

// Each case writes the regular file, the bold file, or both into a fresh temporary folder. A face
// is accepted only when its file starts with the four TrueType signature bytes. A bold face is
// dropped when the regular one is missing or rejected. A 3-byte file, shorter than the signature,
// is also rejected.
TEST(FontFiles, OnlyTrueTypeOutlinesAreAcceptedAndTheRegularFaceComesFirst) {
  const std::string ttf("\x00\x01\x00\x00rest-of-font", 16);
  struct Case {
    const char* regular;  // nullptr: missing
    const char* bold;
    bool want_regular, want_bold;
  };
  const std::string three("\x00\x01\x00", 3);
  const Case cases[] = {
      {"ttf", "ttf", true, true},   {"ttf", nullptr, true, false},  {nullptr, "ttf", false, false},
      {"3", "ttf", false, false},   {"OTTO", "ttf", false, false},  {"ttcf", "ttf", false, false},
      {"ttf", "OTTO", true, false},
  };
  for (const Case& c : cases) {
    velko::test::TempDir t;
    auto put = [&](const char* kind, const char* name) {
      if (!kind) return;
      // "ttf" becomes a 16-byte file with the signature, "3" becomes the truncated prefix, and any
      // other kind is written as its own letters followed by "xxxx".
      std::string bytes = std::string(kind) == "ttf" ? ttf : std::string(kind) == "3" ? three : std::string(kind) + "xxxx";
      velko::test::write_file(t / name, bytes);
    };
    put(c.regular, "segoeui.ttf");
    put(c.bold, "segoeuib.ttf");
    const FontFaces f = read_font_faces(t.path(), "segoeui.ttf", "segoeuib.ttf");
    EXPECT_EQ(!f.regular.empty(), c.want_regular) << (c.regular ? c.regular : "-") << "/" << (c.bold ? c.bold : "-");
    EXPECT_EQ(!f.bold.empty(), c.want_bold) << (c.regular ? c.regular : "-") << "/" << (c.bold ? c.bold : "-");
  }
}

// With no faces at all the embedded face is installed and no bold family exists. bold_font then
// returns the same font as font for the size, and the body-size font becomes the toolkit's
// default.
TEST_F(StyleTest, WithoutABoldFaceBoldTextUsesTheProportionalFamily) {
  install_font_faces(FontFaces{});
  EXPECT_FALSE(bold_family_installed());
  EXPECT_EQ(bold_font(20), font(20));
  EXPECT_EQ(ImGui::GetIO().FontDefault, font(kBodySize));
}

// Depends on the machine: it is skipped when the system has no font folder or no readable UI face
// there. Each listed size must produce a font of exactly that size that holds the Cyrillic and
// punctuation glyphs without falling back.
TEST_F(StyleTest, TheSystemFaceRendersCyrillicAndPunctuation) {
  const auto dir = platform::system_font_dir();
  if (!dir) GTEST_SKIP() << "no font folder";
  const auto names = platform::ui_font_names();
  FontFaces faces = read_font_faces(*dir, names.regular, names.bold);
  if (faces.regular.empty()) GTEST_SKIP() << "no system UI font here";
  install_font_faces(std::move(faces));
  ASSERT_TRUE(regular_face_installed());
  for (float size : {kSmallSize, kBodySize, 13.0f, kHeadingSize, 22.0f}) {
    ImFont* f = font(size);
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->FontSize, size);
    for (ImWchar c : {ImWchar(0x0416) /* Ж */, ImWchar(0x0451) /* ё */, ImWchar(0x00AB) /* « */,
                      ImWchar(0x00BB) /* » */, ImWchar(0x2014) /* — */, ImWchar(0x2026) /* … */})
      EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << std::hex << c << " at " << size;
  }
  // A distinct bold font is only required when a bold family was actually installed.
  if (bold_family_installed()) {
    EXPECT_NE(bold_font(20), font(20));
  }
}

// ą ł č ş ő, Greek, an arrow, Cyrillic and the dashes: file names hold them all.
const ImWchar kWideText[] = {0x0105, 0x0142, 0x010D, 0x015F, 0x0151, 0x01B0, 0x03A9, 0x03BB, 0x2192,
                             0x21D2, 0x0416, 0x0451, 0x2014, 0x2116, 0x20AC, 0x2713, 0xFFFD};

// The embedded face alone must cover the wide test set at every size. The atlas must also stay
// within 4096×8192 texels.
TEST_F(StyleTest, WithoutASystemFaceTheEmbeddedOneDrawsRussianAndTheWiderLatin) {
  ASSERT_FALSE(fallback_face().empty());
  install_font_faces(FontFaces{});
  EXPECT_FALSE(regular_face_installed());
  for (float size : {kSmallSize, kBodySize, 13.0f, kHeadingSize, 22.0f}) {
    ImFont* f = font(size);
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->FontSize, size);
    for (ImWchar c : kWideText) EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << std::hex << c << " at " << size;
  }
  // The atlas stays within what every OpenGL 3 driver takes.
  EXPECT_LE(ImGui::GetIO().Fonts->TexWidth, 4096);
  EXPECT_LE(ImGui::GetIO().Fonts->TexHeight, 8192);
}

// Two signature-valid but unusable blobs must fail the table-directory check, while the embedded
// face passes it. Installing the bad blob as both faces must leave neither regular nor bold
// installed. A built atlas that draws Cyrillic must still result, and a frame must render.
TEST_F(StyleTest, ASystemFaceThatIsNoFontFallsBackToTheEmbeddedOne) {
  // The TrueType signature, then nothing a font reader can use: a table count
  // far past the end, or tables whose offsets point outside the file.
  std::string bytes("\x00\x01\x00\x00", 4);
  bytes += std::string(4096, '\x07');
  std::string one_table("\x00\x01\x00\x00\x00\x01\x00\x10\x00\x00\x00\x00cmap\x00\x00\x00\x00\x7f\x00\x00\x00\x00\x00\x00\x10",
                        28);
  EXPECT_FALSE(has_sound_table_directory(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())));
  EXPECT_FALSE(
      has_sound_table_directory(std::span(reinterpret_cast<const unsigned char*>(one_table.data()), one_table.size())));
  // The embedded face serves as a known-good input for the same check.
  const auto real = fallback_face();
  EXPECT_TRUE(has_sound_table_directory(real));
  FontFaces faces;
  faces.regular.assign(bytes.begin(), bytes.end());
  faces.bold = faces.regular;
  install_font_faces(std::move(faces));
  EXPECT_FALSE(regular_face_installed());
  EXPECT_FALSE(bold_family_installed());
  ASSERT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
  EXPECT_NE(font(kBodySize)->FindGlyphNoFallback(0x0416), nullptr);
  // A frame draws.
  ImGui::GetIO().DisplaySize = ImVec2(200, 100);
  ImGui::NewFrame();
  ImGui::TextUnformatted("Журнал Velko");
  ImGui::Render();
}

// Installs the system face when one is available and requires every character of the wide set at
// body size. This means missing glyphs are taken from the embedded face.
TEST_F(StyleTest, TheSystemFaceIsFilledInByTheEmbeddedOne) {
  const auto dir = platform::system_font_dir();
  if (!dir) GTEST_SKIP() << "no font folder";
  const auto names = platform::ui_font_names();
  FontFaces faces = read_font_faces(*dir, names.regular, names.bold);
  if (faces.regular.empty()) GTEST_SKIP() << "no system UI font here";
  install_font_faces(std::move(faces));
  for (ImWchar c : kWideText) EXPECT_NE(font(kBodySize)->FindGlyphNoFallback(c), nullptr) << std::hex << c;
}

TEST_F(StyleTest, TheFirstFramesHaveTheInterfaceGlyphsAndTheRestFollowsInOneBake) {
  // The first-frames set must already hold the interface characters at the small size. Characters
  // outside it, such as ą, stay missing until the second bake.
  install_font_faces(FontFaces{}, GlyphSet::FirstFrames);
  const int first_height = ImGui::GetIO().Fonts->TexHeight;
  // Russian, the guillemets, the dashes, the ellipsis, the arrow, the minus and times signs.
  for (ImWchar c : {ImWchar(0x0416), ImWchar(0x0401), ImWchar(0x0451), ImWchar(0x00AB), ImWchar(0x00BB), ImWchar(0x00B7),
                    ImWchar(0x00D7), ImWchar(0x2014), ImWchar(0x2026), ImWchar(0x2192), ImWchar(0x2212)})
    EXPECT_NE(font(kSmallSize)->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  EXPECT_EQ(font(kBodySize)->FindGlyphNoFallback(0x0105), nullptr);  // ą waits for the second bake

  // The first call bakes the rest and returns true, and the atlas texture grows taller. Later
  // calls return false because nothing is left to bake.
  EXPECT_TRUE(bake_remaining_glyphs());
  for (float size : {kSmallSize, kBodySize, kHeadingSize})
    for (ImWchar c : kWideText) EXPECT_NE(font(size)->FindGlyphNoFallback(c), nullptr) << std::hex << c << " at " << size;
  EXPECT_GT(ImGui::GetIO().Fonts->TexHeight, first_height);
  EXPECT_FALSE(bake_remaining_glyphs());  // once

  // A scale change keeps every glyph.
  set_pixels_per_point(1.25f);
  rebuild_fonts();
  EXPECT_NE(font(kBodySize)->FindGlyphNoFallback(0x0105), nullptr);
}

TEST_F(StyleTest, FontsAreBuiltInPixelsOfTheCurrentScale) {
  // A new scale marks the fonts stale until rebuilt. Sizes are in pixels: 21 at 1.5 pixels per
  // point means kBodySize is 14 points.
  set_pixels_per_point(1.5f);
  EXPECT_TRUE(fonts_need_rebuild());
  rebuild_fonts();
  EXPECT_FALSE(fonts_need_rebuild());
  EXPECT_FLOAT_EQ(font(kBodySize)->FontSize, 21.0f);
}

#ifdef _WIN32
// WINDIR takes priority over SystemRoot, each gives its own Fonts subfolder, and with neither set
// there is no folder. The last two calls leave both variables set for the rest of the process.
TEST(FontFolder, WindirFirstThenSystemRoot) {
  SetEnvironmentVariableW(L"WINDIR", nullptr);
  SetEnvironmentVariableW(L"SystemRoot", L"D:\\Sys");
  EXPECT_EQ(platform::system_font_dir(), std::filesystem::path(L"D:\\Sys\\Fonts"));
  SetEnvironmentVariableW(L"WINDIR", L"E:\\Win");
  EXPECT_EQ(platform::system_font_dir(), std::filesystem::path(L"E:\\Win\\Fonts"));
  SetEnvironmentVariableW(L"WINDIR", nullptr);
  SetEnvironmentVariableW(L"SystemRoot", nullptr);
  EXPECT_FALSE(platform::system_font_dir());
  SetEnvironmentVariableW(L"WINDIR", L"C:\\windows");
  SetEnvironmentVariableW(L"SystemRoot", L"C:\\windows");
}
#endif

}  // namespace
}  // namespace velko::ui
