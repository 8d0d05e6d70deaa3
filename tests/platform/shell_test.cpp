// Opening result folders and links: what reaches the shell, and what never does.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/os.hpp"
#include "platform/shell.hpp"
#include "support/support.hpp"

namespace velko::platform {
namespace {

// Shorthand that turns UTF-8 text into a filesystem path through path_from_utf8, so table rows
// with Cyrillic names can be written as plain literals.
std::filesystem::path P(std::string_view utf8) { return path_from_utf8(utf8); }

// Stands in for the system shell. Each call is logged as a pair of call kind and target as UTF-8
// instead of reaching the operating system, and the call returns a failure whenever answer is set.
class FakeShell : public ShellOpener {
 public:
  Status open_folder(const std::filesystem::path& p) override { return record("folder", p); }
  Status show_file(const std::filesystem::path& p) override { return record("file", p); }
  // The link goes through path_from_utf8 so that all three calls share one record format; the
  // tests only compare the kind of call for links.
  Status open_link(std::string_view url) override { return record("link", path_from_utf8(url)); }

  // Every call in order, as ("folder", "file" or "link", target in UTF-8); the tests expect zero
  // entries or exactly one.
  std::vector<std::pair<std::string, std::string>> calls;
  // The call is recorded before this is checked, so a shell that refuses still leaves its target
  // visible in calls.
  std::optional<std::string> answer;  // the shell's failure

 private:
  Status record(const char* what, const std::filesystem::path& p) {
    calls.emplace_back(what, path_to_utf8(p));
    if (answer) return fail(*answer);
    return {};
  }
};

TEST(OpenResultFolder, WhatTheShellIsGiven) {
  struct Case {
    const char* payload;
    // nullopt is what kind_of reports when the path cannot be looked at; those rows expect the "не
    // найдена" notice.
    std::optional<FileKind> kind;  // of the path the shell would get
    std::optional<std::string> shell_answer;
    const char* call;  // "" for none
    const char* gets;
    std::optional<std::string> notice;
  } cases[] = {
      {R"(\\?\C:\Видео\Результаты «1»)", FileKind::Directory, {}, "folder", R"(C:\Видео\Результаты «1»)", {}},
      {R"(\\server\share\out)", FileKind::Directory, {}, "folder", R"(\\server\share\out)", {}},
      {R"(\\?\UNC\server\share\out)", FileKind::Directory, {}, "folder", R"(\\?\UNC\server\share\out)", {}},
      // Not writable as a plain path: kept as it is.
      {R"(\\?\C:\out\con)", FileKind::Directory, {}, "folder", R"(\\?\C:\out\con)", {}},
      // A file is shown selected in its folder, never opened.
      {R"(\\?\C:\out\клип.mp4)", FileKind::Regular, {}, "file", R"(C:\out\клип.mp4)", {}},
      {R"(C:\gone)", std::nullopt, {}, "", "",
       std::string("Проводник не открыл папку результата. Папка «C:\\gone» не найдена.")},
      {R"(C:\odd)", FileKind::Other, {}, "", "",
       std::string("Проводник не открыл папку результата. Папка «C:\\odd» не найдена.")},
      {R"(C:\out)", FileKind::Directory, shell_code_text(2), "folder", R"(C:\out)",
       std::string("Проводник не открыл папку результата. Код оболочки Windows 2.")},
      {"", std::nullopt, {}, "", "", std::string("Проводник не открыл папку результата. Папка «» не найдена.")},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    shell.answer = c.shell_answer;
    std::vector<std::string> asked;
    // Logs each path it is asked about, so the test can check that the kind is looked up on the
    // converted path the shell receives, not on the raw payload.
    auto kind_of = [&](const std::filesystem::path& p) {
      asked.push_back(path_to_utf8(p));
      return c.kind;
    };
    const auto notice = open_result_folder(shell, P(c.payload), kind_of);
    EXPECT_EQ(notice, c.notice) << c.payload;
    // An empty call string marks rows in which the shell must not be reached.
    if (*c.call) {
      ASSERT_EQ(shell.calls.size(), 1u) << c.payload;
      EXPECT_EQ(shell.calls[0].first, c.call) << c.payload;
      EXPECT_EQ(shell.calls[0].second, c.gets) << c.payload;
      EXPECT_EQ(asked, std::vector<std::string>{c.gets}) << "the kind is asked of what the shell gets";
    } else {
      EXPECT_TRUE(shell.calls.empty()) << c.payload;
    }
  }
}

// Only an existing folder and links that pass the https check reach the shell. A regular file is
// refused even though it exists. Every refusal returns kLinkRefused and leaves calls empty; the
// upper-case HTTPS row shows the scheme is matched without regard to case.
TEST(OpenInShell, OnlyHttpsLinksAndExistingFoldersGoOut) {
  test::TempDir tmp;
  const auto dir = tmp.path();
  const auto file = tmp / "setup.exe";
  test::write_file(file, "MZ");
  struct Case {
    std::string text;
    const char* call;  // "" when refused
  } cases[] = {
      {"https://forum.velko.app/user/report?action=create", "link"},
      {"HTTPS://accounts.google.com/o/oauth2/v2/auth?x=1#f", "link"},
      {path_to_utf8(dir), "folder"},
      {path_to_utf8(file), ""},  // "open" on a file would run it
      {"http://example.com/", ""},
      {"file:///C:/Windows/notepad.exe", ""},
      {"calc.exe", ""},
      {"https://", ""},
      {"https://user@example.com/", ""},
      {"https://example.com/a b", ""},
      {"https://example.com/\"", ""},
      {"javascript:alert(1)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    const Status st = open_in_shell(shell, c.text);
    if (*c.call) {
      EXPECT_TRUE(st) << c.text;
      ASSERT_EQ(shell.calls.size(), 1u) << c.text;
      EXPECT_EQ(shell.calls[0].first, c.call) << c.text;
    } else {
      EXPECT_FALSE(st) << c.text;
      EXPECT_EQ(st.error(), kLinkRefused) << c.text;
      EXPECT_TRUE(shell.calls.empty()) << c.text;
    }
  }
}

// A link must start exactly with the https scheme, with no leading space, and have a nonempty
// host. Empty hosts, control bytes, backslashes and non-ASCII hosts all fail; a bracketed IPv6
// host and a port are accepted.
TEST(OpenInShell, LinkCheck) {
  EXPECT_TRUE(is_https_link("https://example.com"));
  EXPECT_TRUE(is_https_link("https://example.com:8443/a?b=c%20d"));
  EXPECT_TRUE(is_https_link("https://[::1]:443/"));
  EXPECT_FALSE(is_https_link("https://:443/"));
  EXPECT_FALSE(is_https_link("https:///path"));
  EXPECT_FALSE(is_https_link(" https://example.com"));
  EXPECT_FALSE(is_https_link("https://пример.рф/"));  // links the program makes are ASCII
  EXPECT_FALSE(is_https_link("https://example.com/\x01"));
  EXPECT_FALSE(is_https_link("https://example.com\\..\\x"));
}

// Any integer, including zero and negatives, is formatted into the same sentence with the number
// in decimal.
TEST(OpenInShell, ShellCodes) {
  EXPECT_EQ(shell_code_text(2), "Код оболочки Windows 2.");
  EXPECT_EQ(shell_code_text(0), "Код оболочки Windows 0.");
  EXPECT_EQ(shell_code_text(-5), "Код оболочки Windows -5.");
}

// Uses the real system shell only on inputs it must refuse, a missing folder and a plain http
// link, so the test never opens anything on the machine.
TEST(OpenInShell, TheRealShellRefusesWhatIsNotAFolderOrLink) {
  auto shell = system_shell();
  test::TempDir tmp;
  EXPECT_FALSE(shell->open_folder(tmp / "missing"));
  EXPECT_EQ(shell->open_link("http://example.com").error(), kLinkRefused);
}

#ifdef _WIN32
// The target sits inside a fresh temporary folder under a name that was never created, so the open
// must fail; the Status must then carry the shell's numeric answer in the form shell_code_text
// produces.
TEST(OpenInShell, TheWindowsShellAnswersWithItsCode) {
  // The shell's own answer for a target that does not exist: SE_ERR_FNF or SE_ERR_PNF.
  test::TempDir tmp;
  const Status st = shell_execute_open_for_test(tmp / "нет такого.velko-none");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error() == "Код оболочки Windows 2." || st.error() == "Код оболочки Windows 3.") << st.error();
}
#endif

}  // namespace
}  // namespace velko::platform
