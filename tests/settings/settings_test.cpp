/*
 * Tests the settings store: converting JSON text to Settings and back, loading and saving a
 * settings folder, remembering the last video folder, and finding the folder from the environment.
 * A save leaves settings.json as the only new entry and, when it fails, leaves no temporary file
 * and the old content in place. Loading prefers settings.json, falls back to appearance.json only
 * while settings.json is absent, and gives the defaults for a missing folder without creating it.
 * Errors are Russian sentences that name the failing step, followed by the reader's or the
 * system's description.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os.hpp"
#include "support/support.hpp"

namespace velko::settings {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using test::read_file;
using test::TempDir;
using test::write_file;

// The leading sentence of every load or save error; tests match it with rfind(prefix, 0), which
// succeeds only at the start of the message.
const std::string kLoadPrefix = "Не удалось прочитать настройки Velko. ";
const std::string kSavePrefix = "Не удалось сохранить настройки Velko. ";

// Builds an absolute path for the host platform, drive-rooted on Windows and slash-rooted
// elsewhere, because the remember tests need absolute folders to be stored.
fs::path abs_path(std::string_view tail) {
#ifdef _WIN32
  return path_from_utf8(std::string("C:\\") + std::string(tail));
#else
  return path_from_utf8(std::string("/") + std::string(tail));
#endif
}

// Counts every entry in dir, files and folders alike, without recursing; used to show that no
// temporary file is left next to settings.json.
int count_entries(const fs::path& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

// Default Settings are written without spaces, and the default report_form_url adds no key, so the
// file is exactly these 44 characters.
TEST(SettingsFile, DefaultsAreWrittenAsTheCompactFortyFourCharacters) {
  TempDir t;
  ASSERT_TRUE(save_settings_to(t.path(), Settings{}).ok());
  const std::string text = read_file(t.path() / "settings.json");
  EXPECT_EQ(text, R"({"theme":"dark","last_video_directory":null})");
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(count_entries(t.path()), 1) << "no temporary file may stay behind";
}

// Each case is saved into its own fresh folder and read back. Comparing whole Settings covers the
// theme, an absent folder, quotes, guillemets and backslashes.
TEST(SettingsFile, RoundTripKeepsThemeAndFolderWithEscapes) {
  const Settings cases[] = {
      {Theme::Light, std::nullopt},
      {Theme::Dark, abs_path("Видео/«клипы» \"новые\"")},
      {Theme::Light, path_from_utf8("C:\\Users\\Иван\\Videos")},
  };
  for (const Settings& s : cases) {
    TempDir t;
    ASSERT_TRUE(save_settings_to(t.path(), s).ok());
    auto back = load_settings_from(t.path());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, s);
  }
}

// report_form_url is written only when it differs from kDefaultReportFormUrl. When read, a missing
// key gives the default, a value that is not a string gives a typed error with its position, and a
// repeated key is refused.
TEST(SettingsFile, ReportFormAddressIsStoredOnlyWhenChanged) {
  Settings s;
  EXPECT_EQ(s.report_form_url, "https://forum.velko.app/user/report?action=create");
  // The default leaves the file as older versions wrote it.
  EXPECT_EQ(*settings_to_json(s), R"({"theme":"dark","last_video_directory":null})");
  s.report_form_url = "https://forum.example.org/report?a=1&b=\"2\"";
  TempDir t;
  ASSERT_TRUE(save_settings_to(t.path(), s).ok());
  auto back = load_settings_from(t.path());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->report_form_url, s.report_form_url);
  // A file without the key gets the default; a value of another type is named.
  EXPECT_EQ(settings_from_json(R"({"theme":"light"})")->report_form_url, kDefaultReportFormUrl);
  auto wrong = settings_from_json(R"({"report_form_url":5})");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "invalid type: integer `5`, expected a string at line 1, column 21");
  EXPECT_FALSE(settings_from_json(R"({"report_form_url":"https://a","report_form_url":"https://b"})").ok());
}

TEST(SettingsFile, BackslashIsWrittenAsTwo) {
  TempDir t;
  Settings s{Theme::Light, path_from_utf8("C:\\Видео\\клипы")};
  ASSERT_TRUE(save_settings_to(t.path(), s).ok());
  EXPECT_EQ(read_file(t.path() / "settings.json"),
            R"({"theme":"light","last_video_directory":"C:\\Видео\\клипы"})");
}

// Saving over an existing settings.json replaces its whole content and leaves only that one entry
// in the folder.
TEST(SettingsFile, SaveReplacesAnExistingFile) {
  TempDir t;
  write_file(t.path() / "settings.json", R"({"theme":"dark","last_video_directory":"/old"})");
  ASSERT_TRUE(save_settings_to(t.path(), Settings{Theme::Light, std::nullopt}).ok());
  EXPECT_EQ(read_file(t.path() / "settings.json"), R"({"theme":"light","last_video_directory":null})");
  EXPECT_EQ(count_entries(t.path()), 1);
}

// Every missing parent folder is created, three levels deep here.
TEST(SettingsFile, SaveCreatesMissingFolders) {
  TempDir t;
  const fs::path dir = t.path() / "a" / "b" / "app.velko.desktop";
  ASSERT_TRUE(save_settings_to(dir, Settings{}).ok());
  EXPECT_TRUE(fs::is_regular_file(dir / "settings.json"));
}

// One reader case: the JSON text, whether it must parse, and then either the expected theme and
// folder or the exact error text.
struct ReadCase {
  std::string text;
  bool ok;
  Theme theme = Theme::Dark;
  std::optional<std::string> folder = std::nullopt;
  std::string error = {};  // exact reader description when it fails
};

// Accepted are unknown keys, free whitespace and key order, missing keys (which take the
// defaults), a theme written as a one-key object, and an array of up to two values in field order.
// A duplicate inside a nested unknown object is ignored. Refused, each with line and column, are
// wrong-case variants, duplicate top-level fields, a null or other non-string theme, a list as the
// folder, three array elements, and a bare string.
TEST(SettingsReader, AcceptsTheTolerantFormsAndNamesWhatIsWrong) {
  const ReadCase cases[] = {
      {R"({"theme":"light","extra":[1,2]})", true, Theme::Light},
      {" {\n \"last_video_directory\" : \"/v\" ,\t\"theme\" : \"light\" } \n", true, Theme::Light, "/v"},
      {R"({})", true, Theme::Dark},
      {R"({"last_video_directory":null})", true, Theme::Dark},
      {R"({"theme":{"light":null}})", true, Theme::Light},
      {R"({"theme":{"dark":null},"x":{"theme":1,"theme":2}})", true, Theme::Dark},
      {R"(["light","/v"])", true, Theme::Light, "/v"},
      {R"(["light"])", true, Theme::Light},
      {R"([])", true, Theme::Dark},
      {R"({"theme":"Dark"})", false, {}, {}, "unknown variant `Dark`, expected `dark` or `light` at line 1, column 15"},
      {"{\n  \"theme\": \"LIGHT\"\n}", false, {}, {}, "unknown variant `LIGHT`, expected `dark` or `light` at line 2, column 18"},
      {R"({"theme":"dark","theme":"light"})", false, {}, {}, "duplicate field `theme` at line 1, column 23"},
      {R"({"last_video_directory":null,"last_video_directory":"/v"})", false, {}, {},
       "duplicate field `last_video_directory` at line 1, column 51"},
      {R"({"theme":null})", false, {}, {}, "invalid type: null, expected `dark` or `light` at line 1, column 13"},
      {R"({"theme":true})", false, {}, {}, "invalid type: boolean `true`, expected `dark` or `light` at line 1, column 13"},
      {R"({"theme":{"grey":null}})", false, {}, {}, "unknown variant `grey`, expected `dark` or `light` at line 1, column 22"},
      {R"({"last_video_directory":["/v"]})", false, {}, {}, "invalid type: sequence, expected a string or null at line 1, column 30"},
      {R"(["dark",null,1])", false, {}, {}, "invalid length 3, expected at most 2 elements at line 1, column 15"},
      {R"("dark")", false, {}, {}, "invalid type: string \"dark\", expected struct Settings at line 1, column 6"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = settings_from_json(c.text);
    // On a mismatch the message shows the reader's error, or "accepted" when text that should have
    // failed was parsed.
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? std::string("accepted") : r.error());
    if (c.ok) {
      EXPECT_EQ(r->theme, c.theme);
      if (c.folder)
        EXPECT_EQ(r->last_video_directory, path_from_utf8(*c.folder));
      else
        EXPECT_FALSE(r->last_video_directory);
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Empty or blank text, trailing garbage, an unclosed array, a byte that is not UTF-8, a trailing
// comma and a leading UTF-8 byte-order mark are all refused. Each message must name a line and a
// column and must not contain the JSON library's "[json.exception" tag.
TEST(SettingsReader, SyntaxErrorsCarryTheReadersPosition) {
  const std::string bad[] = {"", "   ", R"({"theme":"dark"} x)", R"({"theme":"light","extra":[1,})", "{\"theme\":\"da\xffrk\"}",
                             R"({"theme":"dark",})", "\xEF\xBB\xBF{\"theme\":\"light\"}", "\xEF\xBB\xBF"};
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    auto r = settings_from_json(text);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("line "), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("column "), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
  }
}

// A settings folder that does not exist gives the defaults, and loading must not create it.
TEST(SettingsLoad, NoFolderGivesDefaultsAndCreatesNothing) {
  TempDir t;
  const fs::path dir = t.path() / "app.velko.desktop";
  auto r = load_settings_from(dir);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Settings{});
  EXPECT_FALSE(fs::exists(dir));
}

TEST(SettingsLoad, FallsBackToAppearanceJsonAndNeverWritesIt) {
  TempDir t;
  write_file(t.path() / "appearance.json", R"({"theme":"light"})");
  auto r = load_settings_from(t.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->theme, Theme::Light);
  EXPECT_FALSE(r->last_video_directory);

  ASSERT_TRUE(save_settings_to(t.path(), Settings{Theme::Dark, std::nullopt}).ok());
  EXPECT_EQ(read_file(t.path() / "appearance.json"), R"({"theme":"light"})");
  auto again = load_settings_from(t.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->theme, Theme::Dark) << "settings.json wins once it exists";
}

// Once settings.json exists, any reader error in it, even an empty file, is reported with the load
// prefix; loading never falls back to appearance.json in that case.
TEST(SettingsLoad, BrokenSettingsJsonIsNotReplacedByAppearanceJson) {
  TempDir t;
  write_file(t.path() / "settings.json", R"({"theme":"dark","theme":"light"})");
  write_file(t.path() / "appearance.json", R"({"theme":"light"})");
  auto r = load_settings_from(t.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kLoadPrefix + "duplicate field `theme` at line 1, column 23");

  write_file(t.path() / "settings.json", R"({"theme":"Dark"})");
  r = load_settings_from(t.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kLoadPrefix + "unknown variant `Dark`, expected `dark` or `light` at line 1, column 15");

  write_file(t.path() / "settings.json", "");
  r = load_settings_from(t.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind(kLoadPrefix, 0), 0u) << r.error();
}

// A settings.json that is a folder cannot be read. Either the open step or the read step may fail
// first, so either prefix is allowed, and the system error must appear as "(os error".
TEST(SettingsLoad, AnUnreadableFileIsAFailureNotTheDefaults) {
  TempDir t;
  fs::create_directory(t.path() / "settings.json");
  auto r = load_settings_from(t.path());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().rfind("Не удалось открыть настройки Velko. ", 0) == 0 || r.error().rfind(kLoadPrefix, 0) == 0)
      << r.error();
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

// Because settings.json is a non-empty folder, the rename onto it fails. The save must report this
// with the save prefix and the OS error, delete its temporary file so only settings.json remains,
// and leave the folder's content alone.
TEST(SettingsSave, ARenameThatFailsLeavesNoTemporaryFile) {
  TempDir t;
  // settings.json is a folder with something in it, so nothing can be renamed over it.
  fs::create_directory(t.path() / "settings.json");
  write_file(t.path() / "settings.json" / "keep", "x");
  Status st = save_settings_to(t.path(), Settings{Theme::Light, std::nullopt});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind(kSavePrefix, 0), 0u) << st.error();
  EXPECT_NE(st.error().find("(os error "), std::string::npos) << st.error();
  EXPECT_EQ(count_entries(t.path()), 1) << "the temporary file must be deleted";
  EXPECT_EQ(read_file(t.path() / "settings.json" / "keep"), "x");
}

// A plain file standing where a parent folder must go makes folder creation fail; the save must
// report it and leave that file's content intact.
TEST(SettingsSave, AFolderThatCannotBeMadeIsASaveFailure) {
  TempDir t;
  write_file(t.path() / "blocker", "old");
  Status st = save_settings_to(t.path() / "blocker" / "app.velko.desktop", Settings{});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind(kSavePrefix, 0), 0u) << st.error();
  EXPECT_EQ(read_file(t.path() / "blocker"), "old");
}

// A folder path with no UTF-8 form (a lone surrogate on Windows, byte 0xFF elsewhere) fails with
// its own "записать" prefix. The old settings.json keeps its text, and the folder still holds one
// entry.
TEST(SettingsSave, AFolderThatIsNotUnicodeFailsAndKeepsTheOldFile) {
  TempDir t;
  const std::string old = R"({"theme":"dark","last_video_directory":"/old"})";
  write_file(t.path() / "settings.json", old);
#ifdef _WIN32
  fs::path bad(std::wstring(L"C:\\v\xD800x"));
#else
  fs::path bad(std::string("/v\xff" "x"));
#endif
  Status st = save_settings_to(t.path(), Settings{Theme::Light, bad});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Не удалось записать настройки Velko. path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(t.path() / "settings.json"), old);
  EXPECT_EQ(count_entries(t.path()), 1);
}

// The folder of the given file is remembered, and a save happens only when that folder differs
// from the one already in s. Deleting settings.json and then remembering a second file from the
// same folder proves that no write followed.
TEST(RememberVideoDirectory, WritesOnlyWhenTheFolderChanges) {
  TempDir t;
  Settings s;
  const fs::path settings_file = t.path() / "settings.json";
  ASSERT_TRUE(remember_video_directory_in(t.path(), s, abs_path("videos/a.mp4")).ok());
  EXPECT_EQ(s.last_video_directory, abs_path("videos"));
  ASSERT_TRUE(fs::exists(settings_file));

  fs::remove(settings_file);
  ASSERT_TRUE(remember_video_directory_in(t.path(), s, abs_path("videos/b.mkv")).ok());
  EXPECT_FALSE(fs::exists(settings_file)) << "the same folder must not write again";

  ASSERT_TRUE(remember_video_directory_in(t.path(), s, abs_path("other/c.mp4")).ok());
  EXPECT_EQ(s.last_video_directory, abs_path("other"));
  auto back = load_settings_from(t.path());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->last_video_directory, abs_path("other"));
}

// A bare name, a relative path and an empty path leave s unchanged and write nothing, so the
// temporary folder stays empty.
TEST(RememberVideoDirectory, RelativeFoldersAndBareNamesChangeNothing) {
  TempDir t;
  Settings s;
  for (const char* p : {"clip.mp4", "sub/clip.mp4", ""}) {
    ASSERT_TRUE(remember_video_directory_in(t.path(), s, path_from_utf8(p)).ok());
    EXPECT_FALSE(s.last_video_directory) << p;
  }
  EXPECT_EQ(count_entries(t.path()), 0);
}

// The save fails because the settings folder would lie under a plain file; s must get its old
// folder back so that memory matches what is on disk.
TEST(RememberVideoDirectory, AFailedSaveRestoresTheOldFolder) {
  TempDir t;
  write_file(t.path() / "blocker", "");
  Settings s{Theme::Dark, abs_path("first")};
  Status st = remember_video_directory_in(t.path() / "blocker", s, abs_path("second/x.mp4"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind(kSavePrefix, 0), 0u);
  EXPECT_EQ(s.last_video_directory, abs_path("first"));
}

#ifndef _WIN32
// XDG_CONFIG_HOME is used only when it is absolute; otherwise HOME/.config is used. With neither
// variable set, settings_dir and load_settings both fail with the same message.
TEST(SettingsDir, FollowsXdgConfigHomeElseHomeConfig) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // Copies are taken because setenv may invalidate the strings that getenv returned.
  std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";

  setenv("XDG_CONFIG_HOME", "/cfg/x", 1);
  auto d = settings_dir();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, fs::path("/cfg/x/app.velko.desktop"));

  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", "/home/u", 1);
  d = settings_dir();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, fs::path("/home/u/.config/app.velko.desktop"));

  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  d = settings_dir();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "Папка настроек Velko недоступна.");
  EXPECT_EQ(load_settings().error(), "Папка настроек Velko недоступна.");

  // A variable that was unset before the test stays unset, since both were removed above.
  if (old_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}
#endif

}  // namespace
}  // namespace velko::settings
