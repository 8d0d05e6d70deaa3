#include <gtest/gtest.h>

#include <fmt/format.h>

#include "launch/state.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/instance.hpp"
#include "support/support.hpp"

namespace velko::launch {
namespace {

namespace fs = std::filesystem;

TEST(InstanceKey, Fnv1a64Vectors) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(key_hex(0xaf63dc4c8601ec8cull), "af63dc4c8601ec8c");
  EXPECT_EQ(key_hex(0x1), "0000000000000001");
}

TEST(InstanceKey, KeyTextLowerCasesFolderAndUser) {
  EXPECT_EQ(key_text(platform::path_from_utf8("C:\\Users\\Иван\\AppData\\Roaming\\app.velko.desktop"), 3,
                     std::string("S-1-5-21-9-9-9-1001")),
            "c:\\users\\иван\\appdata\\roaming\\app.velko.desktop|3|s-1-5-21-9-9-9-1001|velko-launch-2");
  EXPECT_EQ(key_text(platform::path_from_utf8("D:\\X"), std::nullopt, std::nullopt), "d:\\x|unknown||velko-launch-2");
  // Folder paths differing in case give one key.
  EXPECT_EQ(fnv1a64(key_text(platform::path_from_utf8("C:\\ÄÖ\\Ёлка"), 1, std::string("u"))),
            fnv1a64(key_text(platform::path_from_utf8("c:\\äö\\ёлка"), 1, std::string("U"))));
  // Another session or user: another key.
  EXPECT_NE(key_text(platform::path_from_utf8("C:\\a"), 1, std::string("u")),
            key_text(platform::path_from_utf8("C:\\a"), 2, std::string("u")));
}

TEST(InstanceKey, UnicodeLowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"ABC xyz", "abc xyz"}, {"ÀÉÎÕÜÞ×", "àéîõüþ×"}, {"ЁЖЪЯ ЀЏ", "ёжъя ѐџ"}, {"ΑΩΆΏ", "αωάώ"},
      {"ĀĹŸŽ", "āĺÿž"},       {"İ", "i\xcc\x87"},       {"ＡＺ", "ａｚ"},   {"Ա", "ա"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(unicode_lower(in), out) << in;
}

TEST(InstanceKey, WindowsNames) {
  EXPECT_EQ(windows_pipe_name("0123456789abcdef"), "\\\\.\\pipe\\velko-0123456789abcdef");
  EXPECT_EQ(windows_mutex_name("0123456789abcdef"), "Local\\Velko-0123456789abcdef");
  const auto names = instance_names(platform::path_from_utf8("/s"), 0x0123456789abcdefull);
  EXPECT_EQ(names.state_file, fs::path(platform::path_from_utf8("/s")) / "launch" / "instance-0123456789abcdef.state");
#ifdef _WIN32
  EXPECT_EQ(platform::from_os(names.pipe), "\\\\.\\pipe\\velko-0123456789abcdef");
  EXPECT_EQ(platform::from_os(names.mutex), "Local\\Velko-0123456789abcdef");
#endif
}

TEST(InstanceKey, StateFolderFallsBackFromAnEmptyAppData) {
  test::TempDir d;
  const std::string appdata = platform::path_to_utf8(d.path());
#ifdef _WIN32
  _putenv_s("APPDATA", "");
  _putenv_s("LOCALAPPDATA", appdata.c_str());
#else
  setenv("APPDATA", "", 1);
  setenv("LOCALAPPDATA", appdata.c_str(), 1);
#endif
  const StateFolder f = state_folder();
  EXPECT_EQ(f.path, d.path() / "app.velko.desktop");
  EXPECT_FALSE(f.in_temp);
#ifdef _WIN32
  _putenv_s("LOCALAPPDATA", "");
#else
  unsetenv("LOCALAPPDATA");
  unsetenv("APPDATA");
#endif
  const StateFolder t = state_folder();
  EXPECT_TRUE(t.in_temp);
  EXPECT_EQ(t.path.filename(), "app.velko.desktop");
}

TEST(Token, HexAndParse) {
  Token t{};
  for (int i = 0; i < 16; ++i) t[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(token_hex(t), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(parse_token_hex("00112233445566778899AABBCCDDEEFF"), t);
  EXPECT_EQ(parse_token_hex("00112233445566778899aabbccddeef"), std::nullopt);
  EXPECT_EQ(parse_token_hex("00112233445566778899aabbccddeeff0"), std::nullopt);
  EXPECT_EQ(parse_token_hex("0011223344556677889 aabbccddeeff"), std::nullopt);
  EXPECT_EQ(parse_token_hex("g0112233445566778899aabbccddeeff"), std::nullopt);
}

TEST(Token, FreshTokensDiffer) {
  const auto a = new_token(), b = new_token();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_FALSE(std::equal(a->begin(), a->begin() + 8, a->begin() + 8));
}

TEST(StateFile, FormatAndReader) {
  Token t{};
  t.fill(0x5a);
  EXPECT_EQ(state_file_text(t, 4242), "VELKO-IPC-STATE 1\ntoken=5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a\npid=4242\n");
  struct Case {
    std::string text;
    bool token;
    std::optional<std::uint32_t> pid;
  };
  const std::string hex(32, 'a');
  const std::vector<Case> cases = {
      {"VELKO-IPC-STATE 1\ntoken=" + hex + "\npid=7\n", true, 7},
      {"VELKO-IPC-STATE 1\r\ntoken=" + std::string(32, 'A') + "\r\npid=7\r\n", true, 7},
      {"VELKO-IPC-STATE 1 \ntoken=" + hex + "\npid=7\n", false, {}},
      {"VELKO-IPC-STATE 2\ntoken=" + hex + "\n", false, {}},
      {"VELKO-IPC-STATE 1\ntoken=" + hex + "\n", true, {}},
      {"VELKO-IPC-STATE 1\ntoken=" + hex + "\npid=x\n", true, {}},
      {"VELKO-IPC-STATE 1\ntoken=" + hex.substr(1) + "\npid=7\n", false, {}},
      {"VELKO-IPC-STATE 1\ntoken=" + hex + "\npid=7\n\xff", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_state_file(c.text);
    EXPECT_EQ(r.has_value(), c.token) << c.text;
    if (r) {
      EXPECT_EQ(r->pid, c.pid) << c.text;
    }
  }
  // Only the first 4096 bytes count.
  std::string long_file = "VELKO-IPC-STATE 1\ntoken=" + hex + "\npid=7\n" + std::string(5000, 'x');
  EXPECT_TRUE(parse_state_file(long_file).has_value());
  std::string past = std::string("VELKO-IPC-STATE 1\ntoken=") + std::string(4080, '0');
  EXPECT_FALSE(parse_state_file(past).has_value());
}

TEST(StateFile, PublishThenRead) {
  test::TempDir d;
  const fs::path file = d.path() / "launch" / "instance-00.state";
  Token t{};
  t.fill(3);
  ASSERT_TRUE(publish_state_file(file, t).ok());
  EXPECT_EQ(test::read_file(file), state_file_text(t, platform::current_process_id()));
  Token u{};
  u.fill(4);
  ASSERT_TRUE(publish_state_file(file, u).ok());  // replaces
  EXPECT_EQ(read_state_token(file), u);
  // Nothing else is left in the folder.
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(file.parent_path())) ++n;
  EXPECT_EQ(n, 1);
  EXPECT_EQ(read_state_token(d.path() / "missing.state"), std::nullopt);
}

TEST(StateFile, EightTakenTemporaryNamesFail) {
  test::TempDir d;
  const fs::path folder = d.path() / "launch";
  fs::create_directories(folder);
  const fs::path file = folder / "instance-01.state";
  const std::uint64_t next = take_launch_counter() + 1;
  for (std::uint64_t i = 0; i < 8; ++i)
    test::write_file(folder / fmt::format(".instance-01.state.{}.{}.tmp", platform::current_process_id(), next + i),
                     "x");
  Token t{};
  auto st = publish_state_file(file, t);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Не удалось подготовить временный файл состояния Velko.");
  // A later attempt moves past them.
  EXPECT_TRUE(publish_state_file(file, t).ok());
}

TEST(StateFile, OwnerOnlyRefusesALinkedLaunchFolder) {
  test::TempDir d;
  const fs::path real = d.path() / "real";
  fs::create_directories(real);
  std::error_code ec;
  fs::create_directory_symlink(real, d.path() / "launch", ec);
  if (ec) GTEST_SKIP() << "links cannot be made here";
  Token t{};
  auto st = publish_state_file(d.path() / "launch" / "instance-02.state", t, true);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("является ссылкой"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(real));
}

#ifndef _WIN32
TEST(StateFile, OwnerOnlyModes) {
  test::TempDir d;
  const fs::path file = d.path() / "launch" / "instance-03.state";
  Token t{};
  ASSERT_TRUE(publish_state_file(file, t, true).ok());
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
#endif

}  // namespace
}  // namespace velko::launch
