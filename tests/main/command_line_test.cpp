/*
 * Checks parse_command_line against tables of argument lists. Each success case must give the
 * expected LaunchCommand kind and optional LaunchRequest. Each failure case must give exactly a
 * fixed lead sentence, the case's reason, a blank line and kUsage. The os and args helpers turn
 * literals into platform strings, so the tables read the same on every platform, and kNotText
 * supplies an argument that cannot be read as text. A last test pins the usage line itself.
 */
#include <gtest/gtest.h>

#include "launch/wire.hpp"
#include "main/command_line.hpp"

namespace velko::entry {
namespace {

using launch::LaunchKind;
using launch::LaunchRequest;
using platform::OsString;

// A UTF-16 literal goes through launch::units_to_os, so a table can hold raw units, including the
// unpaired surrogate in the last success case. A narrow literal goes through platform::to_os.
OsString os(std::u16string_view u) { return launch::units_to_os(u); }
OsString os(std::string_view u8) { return platform::to_os(u8); }

// Converts each literal in order, so args({"--open", "a"}) yields two OsStrings.
std::vector<OsString> args(std::initializer_list<std::string_view> a) {
  std::vector<OsString> out;
  for (auto s : a) out.push_back(os(s));
  return out;
}

// A first argument that is not valid text: an unpaired surrogate on Windows, a stray byte elsewhere.
#ifdef _WIN32
const OsString kNotText = os(u"--open\xDC00");
#else
// Built directly as a std::string rather than through os(), so the stray byte reaches the parser
// without any text conversion.
const OsString kNotText = std::string("--open\xff");
#endif

// Every failure message ends with a blank line and the usage line, so this tail is built once and
// appended by wrapped.
const std::string kUsageTail = std::string("\n\n") + std::string(kUsage);
std::string wrapped(std::string_view reason) {
  // The reason sits between the fixed lead sentence and the usage tail, so a failure table entry
  // lists only its own reason.
  return "Не удалось разобрать аргументы Velko. " + std::string(reason) + kUsageTail;
}

TEST(CommandLine, Successes) {
  struct Case {
    std::vector<OsString> in;
    LaunchCommand want;
  };
  // No arguments at all means a plain Launch with no request. --import accepts a known extension
  // in any letter case and becomes an Open request, the same as --open. After --join every later
  // argument is a path, even one that looks like an option. The explorer options carry no request.
  const std::vector<Case> cases = {
      {{}, {LaunchCommand::Kind::Launch, std::nullopt}},
      {args({"--open", "a.mp4"}), {LaunchCommand::Kind::Launch, LaunchRequest{{os("a.mp4")}, LaunchKind::Open}}},
      {args({"--import", "C:\\v\\clip.MP4"}),
       {LaunchCommand::Kind::Launch, LaunchRequest{{os("C:\\v\\clip.MP4")}, LaunchKind::Open}}},
      {args({"--import", "clip.Mkv"}), {LaunchCommand::Kind::Launch, LaunchRequest{{os("clip.Mkv")}, LaunchKind::Open}}},
      {args({"--quick-trim", "a"}), {LaunchCommand::Kind::Launch, LaunchRequest{{os("a")}, LaunchKind::QuickTrim}}},
      {args({"--join", "a", "b", "c"}),
       {LaunchCommand::Kind::Launch, LaunchRequest{{os("a"), os("b"), os("c")}, LaunchKind::Join}}},
      {args({"--join", "--open", "x"}),
       {LaunchCommand::Kind::Launch, LaunchRequest{{os("--open"), os("x")}, LaunchKind::Join}}},
      {args({"--explorer-register"}), {LaunchCommand::Kind::ExplorerRegister, std::nullopt}},
      {args({"--explorer-unregister"}), {LaunchCommand::Kind::ExplorerUnregister, std::nullopt}},
      {args({"--explorer-status"}), {LaunchCommand::Kind::ExplorerStatus, std::nullopt}},
      // A path with an unpaired surrogate is kept as it is.
      {{os("--open"), os(u"C:\\a\xD800.mp4")},
       {LaunchCommand::Kind::Launch, LaunchRequest{{os(u"C:\\a\xD800.mp4")}, LaunchKind::Open}}},
  };
  // ASSERT stops at the first parse failure and prints the parser's error. EXPECT_EQ relies on
  // LaunchCommand equality to compare the kind and the request together.
  for (const auto& c : cases) {
    auto r = parse_command_line(c.in);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), c.want);
  }
}

TEST(CommandLine, FailuresCarryTheReasonAndTheUsage) {
  // This option list follows only the unknown-argument reasons for readable text; the kNotText
  // case ends its reason without it.
  const std::string options =
      " Допустимы --open, --import, --quick-trim, --join, --join-list, --explorer-register, --explorer-unregister и "
      "--explorer-status.";
  struct Case {
    std::vector<OsString> in;
    std::string reason;
  };
  // Matching is exact and case-sensitive: a path before an option is itself unknown, and neither
  // --open=value nor a prefix like --op is accepted. A missing path, an empty path and an extra
  // argument each have their own reason, and an empty string counts as an extra argument after
  // --explorer-status. --join needs at least two paths, and an empty one among them fails.
  // --import rejects a name with no extension too, and --join-list checks the list file's name
  // against a pattern.
  const std::vector<Case> cases = {
      {args({"--OPEN", "a"}), "Неизвестный аргумент запуска Velko: --OPEN." + options},
      {args({"a.mp4", "--open", "b"}), "Неизвестный аргумент запуска Velko: a.mp4." + options},
      {args({"--open=a.mp4"}), "Неизвестный аргумент запуска Velko: --open=a.mp4." + options},
      {args({"--op"}), "Неизвестный аргумент запуска Velko: --op." + options},
      {{kNotText}, "Неизвестный аргумент запуска Velko: --open\xEF\xBF\xBD."},
      {args({"--open"}), "После --open нужен путь."},
      {args({"--open", ""}), "После --open нужен непустой путь."},
      {args({"--open", "a", "b"}), "После --open указан лишний аргумент."},
      {args({"--quick-trim"}), "После --quick-trim нужен путь."},
      {args({"--join-list"}), "После --join-list нужен путь."},
      {args({"--join", "a"}), "Для объединения нужно указать минимум два видео."},
      {args({"--join"}), "Для объединения нужно указать минимум два видео."},
      {args({"--join", "a", "", "b"}), "Путь к видео не может быть пустым."},
      {args({"--explorer-status", ""}), "После --explorer-status не нужны дополнительные аргументы."},
      {args({"--explorer-register", "x"}), "После --explorer-register не нужны дополнительные аргументы."},
      {args({"--import"}), "После --import нужен путь."},
      {args({"--import", "clip.mxf"}),
       "Формат файла не поддерживается: clip.mxf. Допустимы: mp4, mkv, mov, avi, wmv, flv, webm, m4v, mpg, mpeg, m2v, "
       "ts, m2ts, mts, vob, 3gp, ogv, asf, divx, f4v, rm, rmvb, dv."},
      {args({"--import", "clip"}),
       "Формат файла не поддерживается: clip. Допустимы: mp4, mkv, mov, avi, wmv, flv, webm, m4v, mpg, mpeg, m2v, "
       "ts, m2ts, mts, vob, 3gp, ogv, asf, divx, f4v, rm, rmvb, dv."},
      {args({"--join-list", "relative-name.args"}), "Имя файла списка Velko не соответствует шаблону velko-shell-*.args."},
  };
  // ASSERT_FALSE prints the expected reason if a case parses. The error must equal the whole
  // wrapped text, not merely contain the reason.
  for (const auto& c : cases) {
    auto r = parse_command_line(c.in);
    ASSERT_FALSE(r.ok()) << c.reason;
    EXPECT_EQ(r.error(), wrapped(c.reason));
  }
}

// Pins the exact usage text that every failure message ends with.
TEST(CommandLine, UsageLine) {
  EXPECT_EQ(kUsage,
            "Использование: velko.exe [--open <путь> | --import <путь> | --quick-trim <путь> | --join <путь1> <путь2> "
            "... | --join-list <файл> | --explorer-register | --explorer-unregister | --explorer-status]");
}

}  // namespace
}  // namespace velko::entry
