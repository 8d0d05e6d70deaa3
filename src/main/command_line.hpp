#pragma once
// The command line: one option in the first position, its paths after it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "launch/wire.hpp"
#include "platform/os.hpp"

namespace velko::entry {

inline constexpr std::string_view kUsage =
    "Использование: velko.exe [--open <путь> | --import <путь> | --quick-trim <путь> | --join <путь1> <путь2> ... | "
    "--join-list <файл> | --explorer-register | --explorer-unregister | --explorer-status]";

struct LaunchCommand {
  enum class Kind { Launch, ExplorerRegister, ExplorerUnregister, ExplorerStatus };
  Kind kind = Kind::Launch;
  // Launch only; absent when the command line held no argument at all.
  std::optional<launch::LaunchRequest> request;

  bool operator==(const LaunchCommand&) const = default;
};

// Walks the arguments after the option.
struct ArgCursor {
  std::span<const platform::OsString> rest;
};

// Exactly one non-empty path after the option.
Result<platform::OsString> take_path_arg(ArgCursor& it, std::string_view option);
// Every remaining argument, options included; the first empty one fails.
Result<std::vector<platform::OsString>> take_join_paths(ArgCursor& it);

// The arguments after the program path. The failure is the whole text shown
// to the user: the reason, a blank line, the usage line.
Result<LaunchCommand> parse_command_line(std::span<const platform::OsString> args);

}  // namespace velko::entry
