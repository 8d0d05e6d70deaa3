// Output names: the user's template, the base name of a result, extensions.
#include <gtest/gtest.h>

#include <string>

#include "export/names.hpp"
#include "platform/os.hpp"

namespace velko::exporting {
namespace {

namespace fs = std::filesystem;
using platform::from_os;
using platform::path_from_utf8;
using platform::to_os;

// The source most tests use; its stem clip is what {name} and the default names are expected to
// insert.
fs::path clip() { return path_from_utf8("v") / path_from_utf8("clip.mp4"); }

// Returns the rendered name as UTF-8, or the refusal text after "ERROR: " so a refused case shows
// up in the EXPECT_EQ diff; every accepted template must also give a Named spec.
std::string rendered(std::string_view tpl, const fs::path& source, std::uint64_t n) {
  auto r = render_name_template(tpl, source, n);
  if (!r) return "ERROR: " + r.error();
  EXPECT_EQ(r->kind, NameSpec::Kind::Named);
  return from_os(r->name);
}

// The reverse of rendered: gives the refusal message, or "accepted: " and the name, so an
// unexpected acceptance fails showing what was produced.
std::string error_of(std::string_view tpl, std::uint64_t n = 1) {
  auto r = render_name_template(tpl, clip(), n);
  return r ? "accepted: " + from_os(r->name) : r.error();
}

// An empty template is not refused: it falls back to the numbered cut name, and 3 is padded to two
// digits, giving clip_cut_03.
TEST(RenderNameTemplate, EmptyTemplateGivesNumberedDefault) {
  auto r = render_name_template("", clip(), 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, NameSpec::cut_numbered(3));
  EXPECT_EQ(from_os(output_base_name(*r, clip(), ".mp4")), "clip_cut_03");
}

TEST(RenderNameTemplate, AcceptedTemplates) {
  struct Case {
    std::string tpl;
    std::uint64_t n;
    std::string want;
  };
  // Numbers are padded to at least two digits (3 gives 03, 123 stays 123). A template without {n}
  // gets _NN appended, so part gives part_01, while one with {n} does not. Names that merely
  // contain a reserved word, such as con x, com10 or .con, pass.
  const Case cases[] = {
      {"{name}", 3, "clip_03"},
      {"{name}_{n}", 3, "clip_03"},
      {"{n}", 123, "123"},
      {"part", 1, "part_01"},
      {"{name} part {n}", 2, "clip part 02"},
      {"con x", 1, "con x_01"},
      {"conx", 1, "conx_01"},
      {"com10", 1, "com10_01"},
      {".con", 1, ".con_01"},
      {"Отрезок {n}", 7, "Отрезок 07"},
      {"{n}{n}", 5, "0505"},
      // Format-looking text is plain text here.
      {"%s%d_{n}", 4, "%s%d_04"},
  };
  for (const auto& c : cases) EXPECT_EQ(rendered(c.tpl, clip(), c.n), c.want) << c.tpl;
}

TEST(RenderNameTemplate, SourceStemIsInsertedLiterally) {
  // The stem holds braces and percent signs; the expected names show it is copied in without being
  // read as a template.
  fs::path odd = path_from_utf8("v") / path_from_utf8("{}{0}{x}%s%n.mp4");
  EXPECT_EQ(rendered("{name}", odd, 1), "{}{0}{x}%s%n_01");
  EXPECT_EQ(rendered("x-{name}-{n}", odd, 12), "x-{}{0}{x}%s%n-12");
}

TEST(RenderNameTemplate, SourceWithoutStemIsVideo) {
  // An empty path and a path ending in a separator have no stem, so video is used; .hidden is kept
  // whole as the name.
  EXPECT_EQ(rendered("{name}", fs::path(), 1), "video_01");
  EXPECT_EQ(rendered("{name}", path_from_utf8("v") / "", 2), "video_02");
  EXPECT_EQ(rendered("{name}", path_from_utf8(".hidden"), 1), ".hidden_01");
}

TEST(RenderNameTemplate, Refusals) {
  struct Case {
    std::string tpl;
    std::string want;
  };
  // Messages are compared verbatim. Control characters are named in escaped form, C1 controls
  // written as two-byte UTF-8 included. The reserved-name check ignores case and whatever follows
  // the first dot (Con.x), and it runs on the rendered name, so nul.{n} is reported as nul.01.
  const Case cases[] = {
      {"a}", "В шаблоне имени лишняя закрывающая скобка «}»."},
      {"}{n}", "В шаблоне имени лишняя закрывающая скобка «}»."},
      {"{a", "В шаблоне имени не закрыта фигурная скобка «{»."},
      {"{n}{", "В шаблоне имени не закрыта фигурная скобка «{»."},
      {"{N}", "Неизвестный плейсхолдер в шаблоне имени: «{N}»."},
      {"{}", "Неизвестный плейсхолдер в шаблоне имени: «{}»."},
      {"{ n}", "Неизвестный плейсхолдер в шаблоне имени: «{ n}»."},
      {"{{n}", "Неизвестный плейсхолдер в шаблоне имени: «{{n}»."},
      {"{Name}", "Неизвестный плейсхолдер в шаблоне имени: «{Name}»."},
      {"con", "Имя файла зарезервировано Windows: «con»."},
      {"Con.x", "Имя файла зарезервировано Windows: «Con.x»."},
      {"LPT9", "Имя файла зарезервировано Windows: «LPT9»."},
      {"nul.{n}", "Имя файла зарезервировано Windows: «nul.01»."},
      {"a ", "Имя файла не может заканчиваться точкой или пробелом: «a »."},
      {"a.", "Имя файла не может заканчиваться точкой или пробелом: «a.»."},
      {"{n}.", "Имя файла не может заканчиваться точкой или пробелом: «01.»."},
      {"a:b", "Имя файла содержит недопустимый символ «:»."},
      {"a\tb", "Имя файла содержит недопустимый символ «\\t»."},
      {"a\nb", "Имя файла содержит недопустимый символ «\\n»."},
      {"a\rb", "Имя файла содержит недопустимый символ «\\r»."},
      {"a\"b", "Имя файла содержит недопустимый символ «\\\"»."},
      {"a\\b", "Имя файла содержит недопустимый символ «\\\\»."},
      {"a/b", "Имя файла содержит недопустимый символ «/»."},
      {"a<b", "Имя файла содержит недопустимый символ «<»."},
      {"a>b", "Имя файла содержит недопустимый символ «>»."},
      {"a|b", "Имя файла содержит недопустимый символ «|»."},
      {"a?b", "Имя файла содержит недопустимый символ «?»."},
      {"a*b", "Имя файла содержит недопустимый символ «*»."},
      {std::string("a\x01", 2), "Имя файла содержит недопустимый символ «\\u{1}»."},
      {std::string("a\0b", 3), "Имя файла содержит недопустимый символ «\\u{0}»."},
      {"a\x7f", "Имя файла содержит недопустимый символ «\\u{7f}»."},
      {"a\xc2\x85", "Имя файла содержит недопустимый символ «\\u{85}»."},
      {"a\xc2\x9f", "Имя файла содержит недопустимый символ «\\u{9f}»."},
      // The first refused character is named, even before a reserved name or a trailing dot.
      {"con:*.", "Имя файла содержит недопустимый символ «:»."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.tpl), c.want) << c.tpl;
}

TEST(RenderNameTemplate, CharactersFromTheSourceNameAreChecked) {
#ifndef _WIN32
  // Only a POSIX name can hold a colon; Windows names cannot.
  auto r = render_name_template("{name}", path_from_utf8("a:b.mp4"), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Имя файла содержит недопустимый символ «:».");
#endif
  // Reserved names are checked on the rendered result, so a source stem con.x is refused even
  // though the template {name} is valid.
  auto dotted = render_name_template("{name}", path_from_utf8("con.x.mp4"), 1);
  ASSERT_FALSE(dotted);
  EXPECT_EQ(dotted.error(), "Имя файла зарезервировано Windows: «con.x».");
}

TEST(RenderNameTemplate, LengthLimitCountsUtf16Units) {
  // 243 letters plus _01 make 246 UTF-16 units, exactly the limit; one more letter gives 247 and
  // is refused.
  EXPECT_EQ(rendered(std::string(243, 'a'), clip(), 1), std::string(243, 'a') + "_01");
  EXPECT_EQ(error_of(std::string(244, 'a')),
            "Имя из шаблона занимает 247 из 246 допустимых единиц UTF-16. Сократите шаблон.");
  // Cyrillic letters are one unit each, emoji two.
  std::string cyr;
  for (int i = 0; i < 243; ++i) cyr += "ж";
  // 243 Cyrillic letters plus _01 also reach 246 units, although their UTF-8 takes 489 bytes.
  EXPECT_EQ(utf16_units(to_os(rendered(cyr, clip(), 1))), 246u);
  std::string emoji;
  for (int i = 0; i < 122; ++i) emoji += "\xF0\x9F\x8E\xAC";
  // This and the next check both reach 247 units: 122 emoji at two units each plus _01, then 240
  // letters plus the seven digits of 1234567.
  EXPECT_EQ(error_of(emoji), "Имя из шаблона занимает 247 из 246 допустимых единиц UTF-16. Сократите шаблон.");
  // {n} with a long number counts as written.
  EXPECT_EQ(error_of(std::string(240, 'a') + "{n}", 1234567),
            "Имя из шаблона занимает 247 из 246 допустимых единиц UTF-16. Сократите шаблон.");
}

// Each default spec adds its own suffix to the source stem; a Named base is used as given, and an
// empty source falls back to video.
TEST(OutputBaseName, SuffixesOfTheDefaultNames) {
  struct Case {
    NameSpec spec;
    std::string want;
  };
  const Case cases[] = {
      {NameSpec::cut(), "clip_cut"},
      {NameSpec::cut_numbered(1), "clip_cut_01"},
      {NameSpec::cut_numbered(12), "clip_cut_12"},
      {NameSpec::cut_numbered(123), "clip_cut_123"},
      {NameSpec::joined(), "clip_joined"},
      {NameSpec::merged(), "clip_merged"},
      {NameSpec::named(to_os("whole name")), "whole name"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_os(output_base_name(c.spec, clip(), ".mp4")), c.want);
  EXPECT_EQ(from_os(output_base_name(NameSpec::cut(), fs::path(), ".mp4")), "video_cut");
}

TEST(OutputBaseName, LongStemIsCutToTheBudget) {
  fs::path longer = path_from_utf8(std::string(300, 'x') + ".mp4");
  platform::OsString base = output_base_name(NameSpec::cut(), longer, ".mp4");
  // Base and extension share a budget of 250 units. 300 x would give 308, so the stem is cut to
  // 242, leaving 242 + _cut (4) + .mp4 (4) = 250.
  EXPECT_EQ(from_os(base), std::string(242, 'x') + "_cut");
  EXPECT_EQ(utf16_units(base) + 4, 250u);
  // A stem that fits exactly is kept whole.
  fs::path exact = path_from_utf8(std::string(242, 'y') + ".mkv");
  EXPECT_EQ(from_os(output_base_name(NameSpec::cut(), exact, ".mkv")), std::string(242, 'y') + "_cut");
}

TEST(OutputBaseName, CutNeverSplitsASurrogatePair) {
  // "a" then emoji: every high surrogate sits at an odd unit index, so a cut
  // after 242 units would end in half an emoji.
  std::string stem = "a";
  for (int i = 0; i < 150; ++i) stem += "\xF0\x9F\x8E\xAC";
  // The stem is 1 + 150 × 2 = 301 units and may keep 242. That point falls inside an emoji, so the
  // cut backs off to 241 units (a and 120 emoji), and the base is 245.
  platform::OsString base = output_base_name(NameSpec::cut(), path_from_utf8(stem + ".mp4"), ".mp4");
  std::string want = "a";
  for (int i = 0; i < 120; ++i) want += "\xF0\x9F\x8E\xAC";
  EXPECT_EQ(from_os(base), want + "_cut");
  EXPECT_EQ(utf16_units(base), 245u);
}

TEST(OutputBaseName, ExtensionBeyondTheBudgetLeavesOnlyTheSuffix) {
  std::string ext = "." + std::string(260, 'e');
  // A 261-unit extension alone exceeds the 250 budget, so the whole stem is dropped and only
  // _joined remains.
  EXPECT_EQ(from_os(output_base_name(NameSpec::joined(), clip(), ext)), "_joined");
  // A Named base is never cut.
  EXPECT_EQ(from_os(output_base_name(NameSpec::named(to_os("n")), clip(), ext)), "n");
}

TEST(NormalizeExtension, LeadingDotsGo) {
  // Every leading dot is dropped and one put back. A value of only dots, or an empty one, gives no
  // extension, and inner dots stay.
  EXPECT_EQ(normalize_extension("..mkv"), ".mkv");
  EXPECT_EQ(normalize_extension("mp4"), ".mp4");
  EXPECT_EQ(normalize_extension(".mp4"), ".mp4");
  EXPECT_EQ(normalize_extension("..."), "");
  EXPECT_EQ(normalize_extension(""), "");
  EXPECT_EQ(normalize_extension("tar.gz"), ".tar.gz");
}

}  // namespace
}  // namespace velko::exporting
