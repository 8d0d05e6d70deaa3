#include "ui/style.hpp"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <map>

#include "platform/folders.hpp"
#include "ui/assets.hpp"
#include "platform/os.hpp"

namespace velko::ui {

namespace fs = std::filesystem;
using settings::Theme;

Palette Palette::for_theme(Theme theme) {
  if (theme == Theme::Light)
    return Palette{rgb(0xF4F4F6), rgb(0xFCFCFD), rgb(0xEDEDF0), rgb(0xE5E5E9), rgb(0xE2E0E4),
                   rgb(0xDADAE0), rgb(0x212125), rgb(0x4F4F56), rgb(0x63636C), rgb(0x9E460E),
                   rgb(0xFFFCF9), rgb(0x17171A), rgb(0xA62926)};
  return Palette{rgb(0x19191B), rgb(0x202022), rgb(0x28282B), rgb(0x303033), rgb(0x363537),
                 rgb(0x39393D), rgb(0xF1F0F2), rgb(0xC2C1C6), rgb(0xA2A1A8), rgb(0xFFAB65),
                 rgb(0x26150C), rgb(0x0F0F11), rgb(0xFF9791)};
}

const Rgba& Palette::operator[](int n) const {
  const Rgba* all[] = {&background, &surface,        &control,    &control_hover, &control_active,
                       &border,     &text_primary,   &text_secondary, &text_muted, &accent,
                       &on_accent,  &backdrop,       &danger};
  return *all[std::clamp(n, 0, 12)];
}

Rgba mix(Rgba a, Rgba b, float t) {
  auto ch = [t](std::uint8_t x, std::uint8_t y) {
    float v = (1.0f - t) * x + t * y + 0.5f;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  return Rgba{ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
}

namespace {

float g_ppp = 1.0f;
bool g_light = false;

ImVec4 with_alpha(Rgba c, float alpha) {
  ImVec4 v = c.vec4();
  v.w = alpha;
  return v;
}

}  // namespace

float pixels_per_point() { return g_ppp; }
void set_pixels_per_point(float ppp) { g_ppp = ppp > 0.0f ? ppp : 1.0f; }

ImGuiStyle build_style(Theme theme) {
  const Palette p = Palette::for_theme(theme);
  ImGuiStyle s;
  if (theme == Theme::Light)
    ImGui::StyleColorsLight(&s);
  else
    ImGui::StyleColorsDark(&s);

  const Rgba text_field = theme == Theme::Light ? p.control : p.background;
  const Rgba faint = mix(p.background, p.control_active, 0.4f);
  const Rgba hover_border = mix(p.border, p.text_secondary, 0.25f);

  // Spacing.
  s.ItemSpacing = ImVec2(8, 8);
  s.FramePadding = ImVec2(8, 4);
  s.ItemInnerSpacing = ImVec2(4, 4);
  s.WindowPadding = ImVec2(12, 12);
  s.IndentSpacing = 16;
  s.ScrollbarSize = 8;
  s.GrabMinSize = 24;
  s.WindowMinSize = ImVec2(32, 32);
  s.DisabledAlpha = 0.55f;

  // Strokes and corners.
  s.WindowBorderSize = 1;
  s.ChildBorderSize = 1;
  s.PopupBorderSize = 1;
  s.FrameBorderSize = 1;
  s.WindowRounding = 12;
  s.ChildRounding = 8;
  s.PopupRounding = 8;
  s.FrameRounding = 8;
  s.GrabRounding = 8;
  s.ScrollbarRounding = 8;
  s.TabRounding = 8;
  s.WindowTitleAlign = ImVec2(0.0f, 0.5f);
  s.HoverDelayShort = 0.15f;

  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = p.text_primary.vec4();
  c[ImGuiCol_TextDisabled] = with_alpha(p.text_muted, 0.75f);
  c[ImGuiCol_WindowBg] = p.surface.vec4();
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = p.surface.vec4();
  c[ImGuiCol_Border] = p.border.vec4();
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = text_field.vec4();
  c[ImGuiCol_FrameBgHovered] = text_field.vec4();
  c[ImGuiCol_FrameBgActive] = text_field.vec4();
  c[ImGuiCol_TitleBg] = p.surface.vec4();
  c[ImGuiCol_TitleBgActive] = p.surface.vec4();
  c[ImGuiCol_TitleBgCollapsed] = p.surface.vec4();
  c[ImGuiCol_MenuBarBg] = p.surface.vec4();
  c[ImGuiCol_ScrollbarBg] = with_alpha(p.control, 0.0f);
  c[ImGuiCol_ScrollbarGrab] = with_alpha(p.text_muted, 0.35f);
  c[ImGuiCol_ScrollbarGrabHovered] = with_alpha(p.text_muted, 0.7f);
  c[ImGuiCol_ScrollbarGrabActive] = with_alpha(p.text_muted, 1.0f);
  c[ImGuiCol_CheckMark] = p.text_primary.vec4();
  c[ImGuiCol_SliderGrab] = p.accent.vec4();
  c[ImGuiCol_SliderGrabActive] = p.accent.vec4();
  c[ImGuiCol_Button] = p.control.vec4();
  c[ImGuiCol_ButtonHovered] = p.control_hover.vec4();
  c[ImGuiCol_ButtonActive] = p.control_active.vec4();
  c[ImGuiCol_Header] = p.control_active.vec4();
  c[ImGuiCol_HeaderHovered] = p.control_hover.vec4();
  c[ImGuiCol_HeaderActive] = p.control_active.vec4();
  c[ImGuiCol_Separator] = p.border.vec4();
  c[ImGuiCol_SeparatorHovered] = hover_border.vec4();
  c[ImGuiCol_SeparatorActive] = hover_border.vec4();
  c[ImGuiCol_ResizeGrip] = with_alpha(p.text_muted, 0.0f);
  c[ImGuiCol_ResizeGripHovered] = with_alpha(p.text_muted, 0.5f);
  c[ImGuiCol_ResizeGripActive] = p.text_muted.vec4();
  c[ImGuiCol_Tab] = p.control.vec4();
  c[ImGuiCol_TabHovered] = p.control_hover.vec4();
  c[ImGuiCol_TabActive] = p.control_active.vec4();
  c[ImGuiCol_TabUnfocused] = p.control.vec4();
  c[ImGuiCol_TabUnfocusedActive] = p.control_active.vec4();
  c[ImGuiCol_PlotHistogram] = p.accent.vec4();
  c[ImGuiCol_PlotHistogramHovered] = p.accent.vec4();
  c[ImGuiCol_TableHeaderBg] = faint.vec4();
  c[ImGuiCol_TableBorderStrong] = p.border.vec4();
  c[ImGuiCol_TableBorderLight] = p.border.vec4();
  c[ImGuiCol_TableRowBgAlt] = faint.vec4();
  c[ImGuiCol_TextSelectedBg] = p.control_active.vec4();
  c[ImGuiCol_DragDropTarget] = p.accent.vec4();
  c[ImGuiCol_NavHighlight] = p.accent.vec4();
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 120.0f / 255.0f);
  return s;
}

void apply_style(bool light, const Repaint& repaint) {
  // Both looks are built every time, so a switch back gives exactly the first style.
  const ImGuiStyle dark = build_style(Theme::Dark);
  const ImGuiStyle bright = build_style(Theme::Light);
  ImGuiStyle chosen = light ? bright : dark;
  chosen.ScaleAllSizes(pixels_per_point());
  ImGui::GetStyle() = chosen;
  g_light = light;
  repaint.request();
}

bool light_style_applied() { return g_light; }

// --- Fonts ---

namespace {


constexpr float kBoldSizes[] = {13, 14, 16, 20, 22};

struct FontState {
  FontFaces faces;
  bool loaded = false;
  GlyphSet glyphs = GlyphSet::All;
  float built_for = 0.0f;
  std::map<int, ImFont*> regular;  // key: size in tenths of a point
  std::map<int, ImFont*> bold;
};

FontState& fonts() {
  static FontState s;
  return s;
}

int key_of(float size) { return static_cast<int>(std::lround(size * 10.0f)); }

ImFont* nearest(const std::map<int, ImFont*>& m, float size) {
  if (m.empty()) return nullptr;
  const int k = key_of(size);
  auto it = m.lower_bound(k);
  if (it == m.end()) return std::prev(it)->second;
  if (it->first == k || it == m.begin()) return it->second;
  auto below = std::prev(it);
  return (k - below->first) <= (it->first - k) ? below->second : it->second;
}

}  // namespace

const ImWchar* glyph_ranges() {
  // What file names and texts commonly hold in the scripts the atlas can afford
  // at every size; CJK and other large scripts are not baked.
  static const ImWchar ranges[] = {
      0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
      0x0370, 0x03FF,  // Greek and Coptic
      0x0400, 0x052F,  // Cyrillic and its supplement
      0x1E00, 0x1EFF,  // Latin Extended Additional (Vietnamese and others)
      0x2000, 0x206F,  // general punctuation: dashes, quotes, the ellipsis
      0x2070, 0x209F,  // superscripts and subscripts
      0x20A0, 0x20CF,  // currency signs
      0x2100, 0x218F,  // letterlike symbols (the numero sign) and number forms
      0x2190, 0x21FF,  // arrows
      0x2200, 0x22FF,  // mathematical operators
      0x25A0, 0x25FF,  // geometric shapes
      0x2713, 0x2714,  // check marks
      0xFFFD, 0xFFFD,  // the replacement character of lossy texts
      0,
  };
  return ranges;
}

const ImWchar* first_frame_glyph_ranges() {
  static const ImWchar ranges[] = {
      0x0020, 0x00FF,  // Basic Latin and Latin-1 (guillemets, the middle dot, the times sign)
      0x0401, 0x0401,  // Ё
      0x0410, 0x044F,  // the Russian alphabet
      0x0451, 0x0451,  // ё
      0x2010, 0x2027,  // dashes, quotes, the ellipsis
      0x2116, 0x2116,  // the numero sign
      0x2190, 0x2193,  // arrows
      0x2212, 0x2212,  // the minus sign
      0,
  };
  return ranges;
}

std::span<const unsigned char> fallback_face() { return assets::find("DejaVuSans.ttf"); }

bool has_truetype_signature(std::span<const unsigned char> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x00 && bytes[1] == 0x01 && bytes[2] == 0x00 && bytes[3] == 0x00;
}

std::optional<std::vector<unsigned char>> read_truetype_file(const fs::path& p) {
  std::string data;
  if (platform::read_whole_file(p, data)) return std::nullopt;
  std::vector<unsigned char> bytes(data.begin(), data.end());
  if (!has_truetype_signature(bytes)) return std::nullopt;
  return bytes;
}

FontFaces read_font_faces(const fs::path& folder, std::string_view regular_name, std::string_view bold_name) {
  FontFaces faces;
  auto regular = read_truetype_file(folder / platform::path_from_utf8(regular_name));
  if (!regular) return faces;
  faces.regular = std::move(*regular);
  if (auto bold = read_truetype_file(folder / platform::path_from_utf8(bold_name))) faces.bold = std::move(*bold);
  return faces;
}

bool has_sound_table_directory(std::span<const unsigned char> b) {
  auto be16 = [&](std::size_t at) { return static_cast<std::uint32_t>(b[at]) << 8 | b[at + 1]; };
  auto be32 = [&](std::size_t at) { return be16(at) << 16 | be16(at + 2); };
  if (b.size() < 12 || !has_truetype_signature(b)) return false;
  const std::size_t tables = be16(4);
  if (tables == 0 || 12 + 16 * tables > b.size()) return false;
  int required = 0;
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t entry = 12 + 16 * i;
    const std::uint64_t offset = be32(entry + 8), length = be32(entry + 12);
    if (offset + length > b.size()) return false;
    const std::string_view tag(reinterpret_cast<const char*>(b.data() + entry), 4);
    for (std::string_view want : {"cmap", "head", "hhea", "hmtx", "maxp", "loca", "glyf"})
      if (tag == want) ++required;
  }
  return required >= 7;
}

void install_font_faces(FontFaces faces, GlyphSet set) {
  FontState& st = fonts();
  // The font reader trusts the file's own offsets; one that is not a font at
  // all would make it read past the bytes, so such a face is not used.
  if (!has_sound_table_directory(faces.regular)) faces = FontFaces{};
  if (!has_sound_table_directory(faces.bold)) faces.bold.clear();
  st.faces = std::move(faces);
  st.loaded = true;
  st.glyphs = set;
  rebuild_fonts();
}

bool bake_remaining_glyphs() {
  FontState& st = fonts();
  if (!st.loaded || st.glyphs == GlyphSet::All) return false;
  st.glyphs = GlyphSet::All;
  rebuild_fonts();
  return true;
}

void install_fonts() {
  FontFaces faces;
  if (auto folder = platform::system_font_dir()) {
    const auto names = platform::ui_font_names();
    faces = read_font_faces(*folder, names.regular, names.bold);
  }
  install_font_faces(std::move(faces), GlyphSet::FirstFrames);
}

namespace {

// Builds the atlas: each size in the given face, the fallback face merged in for
// the glyphs it lacks, or the fallback face alone. False when the atlas cannot
// be built (a face that is not a font after all).
bool build_atlas(FontState& st, bool use_faces) {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  // The texture as high as the glyphs need, not rounded up to a power of two:
  // up to half less to convert and upload.
  io.Fonts->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  st.regular.clear();
  st.bold.clear();
  const float ppp = pixels_per_point();
  const std::span<const unsigned char> fallback = fallback_face();
  const ImWchar* ranges = st.glyphs == GlyphSet::All ? glyph_ranges() : first_frame_glyph_ranges();

  auto config = [&](float size, const char* name, bool merge) {
    ImFontConfig cfg;
    cfg.OversampleH = 2;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    cfg.MergeMode = merge;
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s %.0fpt", name, size);
    return cfg;
  };
  auto add = [&](std::span<const unsigned char> data, float size, const char* name, bool merge) -> ImFont* {
    if (data.empty()) return nullptr;
    ImFontConfig cfg = config(size, name, merge);
    // Marked as the atlas's own, the bytes are not copied for every size (a copy
    // of a face of a megabyte per font was a good part of the start-up time)...
    cfg.FontDataOwnedByAtlas = true;
    ImFont* f = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()),
                                               size * ppp, &cfg, ranges);
    // ...and then handed back, so that the atlas never frees them: they stay in
    // FontState or in the executable.
    if (!io.Fonts->ConfigData.empty()) io.Fonts->ConfigData.back().FontDataOwnedByAtlas = false;
    return f;
  };
  // One font of a size: the face first, then the fallback for what it lacks.
  auto add_family = [&](std::span<const unsigned char> face, float size, const char* name) -> ImFont* {
    ImFont* f = add(face, size, name, false);
    if (!f) return add(fallback, size, "velko-fallback", false);
    add(fallback, size, "velko-fallback", true);
    return f;
  };

  const std::span<const unsigned char> regular =
      use_faces ? std::span<const unsigned char>(st.faces.regular) : std::span<const unsigned char>();
  const std::span<const unsigned char> bold =
      use_faces && !regular.empty() ? std::span<const unsigned char>(st.faces.bold) : std::span<const unsigned char>();

  // The body size goes first: the toolkit's default font is the first one added.
  std::vector<float> order{kBodySize};
  for (float s : kTextSizes)
    if (s != kBodySize) order.push_back(s);
  for (float size : order) {
    ImFont* f = add_family(regular, size, "velko-segoe-ui");
    if (!f) {
      // Without the embedded face too (it is always built in), the toolkit's own font.
      ImFontConfig cfg;
      cfg.SizePixels = size * ppp;
      f = io.Fonts->AddFontDefault(&cfg);
    }
    st.regular[key_of(size)] = f;
  }
  if (!bold.empty()) {
    for (float size : kBoldSizes)
      if (ImFont* f = add_family(bold, size, "velko-segoe-ui-bold")) st.bold[key_of(size)] = f;
  }
  if (!io.Fonts->Build()) return false;
  io.FontDefault = st.regular[key_of(kBodySize)];
  st.built_for = ppp;
  return true;
}

}  // namespace

void rebuild_fonts() {
  FontState& st = fonts();
  if (build_atlas(st, true)) return;
  // A file that passed the signature test but is no font: the fallback alone.
  st.faces = FontFaces{};
  if (build_atlas(st, false)) return;
  // Not even that: the toolkit's own font, so that a frame can still be drawn.
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  st.regular.clear();
  st.bold.clear();
  ImFontConfig cfg;
  cfg.SizePixels = kBodySize * pixels_per_point();
  st.regular[key_of(kBodySize)] = io.Fonts->AddFontDefault(&cfg);
  io.Fonts->Build();
  io.FontDefault = st.regular[key_of(kBodySize)];
  st.built_for = pixels_per_point();
}

bool fonts_need_rebuild() { return fonts().loaded && fonts().built_for != pixels_per_point(); }
bool bold_family_installed() { return !fonts().bold.empty(); }
bool regular_face_installed() { return !fonts().faces.regular.empty(); }

ImFont* font(float size_pt) {
  ImFont* f = nearest(fonts().regular, size_pt);
  return f ? f : ImGui::GetFont();
}

ImFont* bold_font(float size_pt) {
  if (ImFont* f = nearest(fonts().bold, size_pt)) return f;
  return font(size_pt);
}

}  // namespace velko::ui
