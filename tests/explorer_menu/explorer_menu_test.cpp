/*
 * Tests of the Explorer context-menu registration. They check the expected registry entries for
 * each video extension (a verb key with four values, followed by its command key), the list of
 * legacy keys, extension matching, and the state and error texts. Off Windows, each registry call
 * must fail with kNoExplorer. On Windows, one test runs the whole life of the registration in the
 * current user's hive: register, damage values, see NeedsRepair and re-register, plant legacy
 * keys, unregister. It ends by starting velko through the registered command to hand a Cyrillic
 * file name to a first instance.
 */
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "explorer_menu/explorer_menu.hpp"
#include "platform/registry.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/process.hpp"
#include "support/first_instance.hpp"
#include "support/support.hpp"
#endif

namespace velko::explorer_menu {
namespace {

namespace fs = std::filesystem;

// Registry string data is compared together with its terminating NUL, so each expected value gets
// one appended.
std::u16string nul(std::u16string s) {
  s.push_back(0);
  return s;
}

// 23 extensions with two keys each make 46. Even indices are verb keys and odd ones their command
// keys.
TEST(ExplorerEntries, FortySixKeysTwoPerExtension) {
  const fs::path exe = platform::path_from_utf8("C:\\Program Files\\Velko Видео\\velko.exe");
  const auto entries = expected_entries(exe);
  ASSERT_EQ(entries.size(), 46u);
  EXPECT_EQ(entries[0].key, "Software\\Classes\\SystemFileAssociations\\.mp4\\shell\\Velko.EditVideo");
  EXPECT_EQ(entries[1].key, "Software\\Classes\\SystemFileAssociations\\.mp4\\shell\\Velko.EditVideo\\command");
  EXPECT_EQ(entries[45].key, "Software\\Classes\\SystemFileAssociations\\.dv\\shell\\Velko.EditVideo\\command");
  const std::u16string e = u"C:\\Program Files\\Velko Видео\\velko.exe";
  for (std::size_t i = 0; i < entries.size(); i += 2) {
    const auto& verb = entries[i];
    ASSERT_EQ(verb.values.size(), 4u);
    // The value with no name is the key's default value, which holds the menu text.
    EXPECT_EQ(verb.values[0].name, std::nullopt);
    EXPECT_EQ(verb.values[0].data, nul(u"Редактировать в Velko"));
    EXPECT_EQ(verb.values[1].name, u"Icon");
    // The icon is taken from index 0 in the exe, and the path is quoted because it contains
    // spaces.
    EXPECT_EQ(verb.values[1].data, nul(u"\"" + e + u"\",0"));
    EXPECT_EQ(verb.values[2].name, u"NeverDefault");
    EXPECT_EQ(verb.values[2].data, nul(u""));
    EXPECT_EQ(verb.values[3].name, u"MultiSelectModel");
    EXPECT_EQ(verb.values[3].data, nul(u"Document"));
    const auto& cmd = entries[i + 1];
    EXPECT_EQ(cmd.key, command_key_path(verb.key));
    ASSERT_EQ(cmd.values.size(), 1u);
    // Both the exe and %1 are quoted, so paths with spaces reach velko as single arguments.
    EXPECT_EQ(cmd.values[0].data, nul(u"\"" + e + u"\" --import \"%1\""));
  }
}

// 52 = 2 generic keys + 2 keys under video + 2 keys for each of the 23 extensions + 2 CLSID keys,
// in that order.
TEST(ExplorerEntries, FiftyTwoLegacyKeys) {
  const auto k = legacy_keys();
  ASSERT_EQ(k.size(), 52u);
  EXPECT_EQ(k[0], "Software\\Classes\\*\\shell\\Velko.Join");
  EXPECT_EQ(k[1], "Software\\Classes\\AllFileSystemObjects\\shellex\\ContextMenuHandlers\\Velko");
  EXPECT_EQ(k[2], "Software\\Classes\\SystemFileAssociations\\video\\shell\\Velko.Open");
  EXPECT_EQ(k[3], "Software\\Classes\\SystemFileAssociations\\video\\shell\\Velko.QuickTrim");
  EXPECT_EQ(k[4], "Software\\Classes\\SystemFileAssociations\\.mp4\\shell\\Velko.Open");
  EXPECT_EQ(k[49], "Software\\Classes\\SystemFileAssociations\\.dv\\shell\\Velko.QuickTrim");
  EXPECT_EQ(k[50], "Software\\Classes\\CLSID\\{2376C0F4-E832-4B1C-A80A-62AB18ACB6DA}");
  EXPECT_EQ(k[51], "Software\\Classes\\CLSID\\{2376C0F4-E832-4B1C-A80A-62AB18ACB6DA}\\InprocServer32");
}

TEST(ExplorerEntries, VideoExtensionTest) {
  // Matching ignores case and looks only at the last extension of the file name. A name that is
  // only ".mp4", a trailing dot, a name without a dot, or an extension on a folder does not count.
  const std::pair<const char*, bool> cases[] = {
      {"clip.MP4", true},  {"clip.Mkv", true},      {"a.b.rmvb", true}, {"C:\\v.x\\clip.dv", true},
      {"clip.mxf", false}, {"clip.3g2", false},     {".mp4", false},    {"clip", false},
      {"clip.", false},    {"dir.mp4\\clip", false},
  };
  for (auto [p, ok] : cases) {
    std::string path = p;
#ifndef _WIN32
    // Off Windows the backslashes become slashes, so the folder cases split the path the same way
    // there.
    for (char& c : path)
      if (c == '\\') c = '/';
#endif
    EXPECT_EQ(has_video_extension(platform::path_from_utf8(path)), ok) << p;
  }
  EXPECT_EQ(video_extension_list(),
            "mp4, mkv, mov, avi, wmv, flv, webm, m4v, mpg, mpeg, m2v, ts, m2ts, mts, vob, 3gp, ogv, asf, divx, f4v, "
            "rm, rmvb, dv");
}

TEST(ExplorerEntries, TextsOfStatesAndErrors) {
  EXPECT_EQ(state_text(IntegrationState::Disabled), "Disabled");
  EXPECT_EQ(state_text(IntegrationState::Enabled), "Enabled");
  EXPECT_EQ(state_text(IntegrationState::NeedsRepair), "NeedsRepair");
  // The message starts with the function and the key, and carries the OS error code in two forms.
  const std::string e = registry_error("RegOpenKeyExW", "Software\\X", 5);
  EXPECT_EQ(e.rfind("RegOpenKeyExW: Software\\X: ", 0), 0u) << e;
  EXPECT_NE(e.find(" (os error 5) (код 5)"), std::string::npos) << e;
  // The bytes are UTF-16 code units with the low byte first.
  const std::uint8_t b[] = {0x16, 0x04, 0x41, 0x00};
  EXPECT_EQ(decode_utf16le(b), u"\u0416A");
}

#ifndef _WIN32
// Off Windows, each entry point reports kNoExplorer instead of touching anything.
TEST(ExplorerRegistry, ThisSystemHasNoExplorer) {
  EXPECT_EQ(register_explorer().error(), kNoExplorer);
  EXPECT_EQ(unregister_explorer().error(), kNoExplorer);
  EXPECT_EQ(explorer_state("/x").error(), kNoExplorer);
}
#else
namespace reg = platform::registry;

// The state is read for the running exe. A failed read fails the test but returns Disabled, so the
// checks that follow still run.
IntegrationState state_now() {
  auto exe = current_exe_path();
  EXPECT_TRUE(exe.ok());
  auto s = explorer_state(exe.value());
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
  return s.ok() ? s.value() : IntegrationState::Disabled;
}

void put(const std::string& key, const char16_t* name, const std::u16string& data) {
  // set_string_value returns something false on success, so any true result fails the test. The
  // data is stored with its NUL.
  ASSERT_FALSE(reg::set_string_value(text::utf8_to_utf16(key), std::u16string(name), nul(data)));
}

// velko registered through its own command line, then started the way
// Explorer starts it, with a Cyrillic file name.
void registered_command_starts_velko() {
  const fs::path child = test::launch_child_exe();
  test::TempDir appdata, videos;
  // Every run shares one temporary app-data folder, so the later starts find the first instance.
  auto run = [&](std::vector<platform::OsString> args) { return test::run_start(appdata.path(), std::move(args)); };
  const auto reg_out = run({platform::to_os("--explorer-register")});
  ASSERT_EQ(reg_out.status.code, 0) << reg_out.err;
  EXPECT_NE(reg_out.out.find("Интеграция Velko с Проводником включена."), std::string::npos);
  EXPECT_NE(run({platform::to_os("--explorer-status")}).out.find("включена"), std::string::npos);

  // What Explorer would run for a .mp4 file.
  auto command = read_string_value(command_key_path(verb_key_path("mp4")), std::nullopt);
  ASSERT_TRUE(command.ok() && command->has_value());
  std::u16string line = **command;
  // The stored command ends with a NUL, which is dropped before the text is compared.
  line.pop_back();  // NUL
  // The prefix is built from the child exe's native path. This widens each unit, which on Windows
  // is already UTF-16.
  const std::u16string prefix = u"\"" + std::u16string(child.native().begin(), child.native().end()) + u"\" --import \"";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << text::utf16_to_utf8(line);
  ASSERT_EQ(line.substr(prefix.size()), u"%1\"");
  const fs::path file = videos / "Отпуск на море.mp4";
  test::write_file(file, "x");
  // The second start hands over to a first instance started the same way.
  test::FirstInstance first(appdata.path());
  // The second start must not begin before the first instance has reported it is up.
  ASSERT_TRUE(first.wait_line("first ")) << "the first instance did not start";
  const auto opened = run({platform::to_os("--import"), file.native()});
  EXPECT_EQ(opened.status.code, 0) << opened.err;
  // The first instance reports the request number and the hex of the UTF-8 path, so the Cyrillic
  // name is compared byte for byte.
  const std::string want = "request 0 " + text::hex_lower(platform::path_to_utf8(file));
  EXPECT_TRUE(first.wait_line(want)) << want;
  // Opening velko-test-quit is followed by the first instance printing end and exiting with code
  // 0.
  EXPECT_EQ(run({platform::to_os("--open"), (videos / "velko-test-quit").native()}).status.code, 0);
  EXPECT_TRUE(first.wait_line("end"));
  const auto end = first.wait_end();
  ASSERT_TRUE(end) << "the first instance did not end";
  EXPECT_EQ(end->code, 0);

  EXPECT_EQ(run({platform::to_os("--explorer-unregister")}).status.code, 0);
  EXPECT_NE(run({platform::to_os("--explorer-status")}).out.find("отключена"), std::string::npos);
}

// The whole life of the registration in this prefix's registry, in one test so
// that nothing else touches the keys meanwhile.
TEST(ExplorerRegistry, RegisterDamageRepairUnregister) {
  // Starts from no registration, whatever earlier runs left behind.
  ASSERT_TRUE(unregister_explorer().ok());
  EXPECT_EQ(state_now(), IntegrationState::Disabled);

  ASSERT_TRUE(register_explorer().ok());
  EXPECT_EQ(state_now(), IntegrationState::Enabled);
  const std::string verb = verb_key_path("mkv");

  // One missing value.
  ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, platform::to_os(verb).c_str(), L"MultiSelectModel"), ERROR_SUCCESS);
  EXPECT_EQ(state_now(), IntegrationState::NeedsRepair);
  ASSERT_TRUE(register_explorer().ok());
  EXPECT_EQ(state_now(), IntegrationState::Enabled);

  // Another icon path.
  put(verb, u"Icon", u"\"C:\\other\\velko.exe\",0");
  EXPECT_EQ(state_now(), IntegrationState::NeedsRepair);
  ASSERT_TRUE(register_explorer().ok());

  // A DWORD named Extended on a verb key; DelegateExecute on a command key.
  const DWORD one = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, platform::to_os(verb).c_str(), L"Extended", REG_DWORD, &one, 4),
            ERROR_SUCCESS);
  EXPECT_EQ(state_now(), IntegrationState::NeedsRepair);
  ASSERT_TRUE(register_explorer().ok());
  put(command_key_path(verb_key_path("dv")), u"DelegateExecute", u"{0}");
  EXPECT_EQ(state_now(), IntegrationState::NeedsRepair);
  ASSERT_TRUE(register_explorer().ok());
  EXPECT_EQ(state_now(), IntegrationState::Enabled);

  // A legacy key beside an intact registration; registering removes it.
  const std::string legacy = legacy_keys()[51];
  put(legacy, u"x", u"y");
  EXPECT_EQ(state_now(), IntegrationState::NeedsRepair);
  ASSERT_TRUE(register_explorer().ok());
  EXPECT_EQ(open_key(legacy).value(), false);

  // Unregistering removes everything; legacy keys alone are not Disabled.
  ASSERT_TRUE(unregister_explorer().ok());
  EXPECT_EQ(state_now(), IntegrationState::Disabled);
  // A legacy key with no registration is NeedsRepair, not Disabled. Unregistering then removes
  // every legacy key.
  put(legacy_keys()[0], u"x", u"y");
  EXPECT_EQ(state_now(), IntegrationState::NeedsRepair);
  ASSERT_TRUE(unregister_explorer().ok());
  for (const auto& k : legacy_keys()) EXPECT_EQ(open_key(k).value(), false) << k;
  EXPECT_EQ(state_now(), IntegrationState::Disabled);
  EXPECT_TRUE(unregister_explorer().ok()) << "nothing to remove is a success";

  // Runs last, so nothing else changes the keys while velko registers and unregisters itself
  // through its command line.
  registered_command_starts_velko();
}

#endif

}  // namespace
}  // namespace velko::explorer_menu
