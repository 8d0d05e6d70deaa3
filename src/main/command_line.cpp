/*
 * Turns the arguments after the program path into a LaunchCommand. The first argument picks the
 * option, and an ArgCursor over the rest is consumed by take_path_arg or take_join_paths.
 * parse_inner does the matching and returns a bare reason on failure. parse_command_line wraps it
 * and appends kUsage to any reason.
 */
#include "main/command_line.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "explorer_menu/explorer_menu.hpp"
#include "launch/list.hpp"

namespace velko::entry {

namespace {

using launch::LaunchKind;
using launch::LaunchRequest;

// True when the argument survives a round trip through the program's string form unchanged, so
// matching it against the option strings below loses nothing.
bool is_text(const platform::OsString& s) { return platform::to_os(platform::from_os(s)) == s; }

// An empty list yields a plain Launch with no request. Option names are compared exactly, so
// "--OPEN" falls through to the unknown-argument failure.
Result<LaunchCommand> parse_inner(std::span<const platform::OsString> args) {
  LaunchCommand cmd;
  if (args.empty()) return cmd;
  const platform::OsString& first = args[0];
  const std::string option = platform::from_os(first);
  // The converted text still goes into the message, since it is the user's only view of the
  // argument.
  if (!is_text(first)) return fail(fmt::format("Неизвестный аргумент запуска Velko: {}.", option));
  ArgCursor it{args.subspan(1)};

  // Shared by --open and --quick-trim: exactly one non-empty path, kept in its OS form.
  auto one_path = [&](LaunchKind kind) -> Result<LaunchCommand> {
    auto p = take_path_arg(it, option);
    if (!p) return p.failure();
    cmd.request = LaunchRequest{{std::move(p).value()}, kind};
    return cmd;
  };
  // For the Explorer commands any argument after the option is an error, and no request is set.
  auto explorer = [&](LaunchCommand::Kind kind) -> Result<LaunchCommand> {
    if (!it.rest.empty()) return fail(fmt::format("После {} не нужны дополнительные аргументы.", option));
    cmd.kind = kind;
    return cmd;
  };

  if (option == "--open") return one_path(LaunchKind::Open);
  if (option == "--quick-trim") return one_path(LaunchKind::QuickTrim);
  if (option == "--import") {
    auto p = take_path_arg(it, option);
    if (!p) return p.failure();
    // Only the path's extension is checked here; --import then becomes a plain Open request.
    if (!explorer_menu::has_video_extension(std::filesystem::path(p.value())))
      return fail(fmt::format("Формат файла не поддерживается: {}. Допустимы: {}.", platform::from_os(p.value()),
                              explorer_menu::video_extension_list()));
    cmd.request = LaunchRequest{{std::move(p).value()}, LaunchKind::Open};
    return cmd;
  }
  if (option == "--join") {
    auto paths = take_join_paths(it);
    if (!paths) return paths.failure();
    // A single path is refused here, so "--join a.mp4" fails while "--join a.mp4 b.mp4" passes.
    if (paths->size() < 2) return fail("Для объединения нужно указать минимум два видео.");
    cmd.request = LaunchRequest{std::move(paths).value(), LaunchKind::Join};
    return cmd;
  }
  if (option == "--join-list") {
    auto p = take_path_arg(it, option);
    if (!p) return p.failure();
    // Unlike --join, no minimum count is checked here on the paths read from the list file.
    auto paths = launch::read_join_list(std::filesystem::path(p.value()));
    if (!paths) return paths.failure();
    cmd.request = LaunchRequest{std::move(paths).value(), LaunchKind::Join};
    return cmd;
  }
  if (option == "--explorer-register") return explorer(LaunchCommand::Kind::ExplorerRegister);
  if (option == "--explorer-unregister") return explorer(LaunchCommand::Kind::ExplorerUnregister);
  if (option == "--explorer-status") return explorer(LaunchCommand::Kind::ExplorerStatus);
  return fail(fmt::format(
      "Неизвестный аргумент запуска Velko: {}. Допустимы --open, --import, --quick-trim, --join, --join-list, "
      "--explorer-register, --explorer-unregister и --explorer-status.",
      option));
}

}  // namespace

Result<platform::OsString> take_path_arg(ArgCursor& it, std::string_view option) {
  // The checks run in this order, so "--open" alone reports a missing path, "--open ''" an empty
  // one and "--open a b" an extra argument.
  if (it.rest.empty()) return fail(fmt::format("После {} нужен путь.", option));
  if (it.rest[0].empty()) return fail(fmt::format("После {} нужен непустой путь.", option));
  if (it.rest.size() > 1) return fail(fmt::format("После {} указан лишний аргумент.", option));
  platform::OsString p = it.rest[0];
  it.rest = it.rest.subspan(1);
  return p;
}

Result<std::vector<platform::OsString>> take_join_paths(ArgCursor& it) {
  std::vector<platform::OsString> out;
  // Nothing here stops at an option, so "--join a.mp4 --open" yields the two paths a.mp4 and
  // --open.
  for (const platform::OsString& a : it.rest) {
    if (a.empty()) return fail("Путь к видео не может быть пустым.");
    out.push_back(a);
  }
  // The cursor is left empty, since every argument has been taken.
  it.rest = {};
  return out;
}

Result<LaunchCommand> parse_command_line(std::span<const platform::OsString> args) {
  auto r = parse_inner(args);
  // Only a failure is reworded; a success passes through untouched.
  if (!r) return fail(fmt::format("Не удалось разобрать аргументы Velko. {}\n\n{}", r.error(), kUsage));
  return r;
}

}  // namespace velko::entry
