#pragma once
// Handing folders and links to the desktop: Explorer and the browser on Windows,
// xdg-open (or gio) elsewhere. Nothing is ever "opened" that could run a program:
// only existing folders, files shown in their folder, and https links.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/paths.hpp"

namespace velko::platform {

class ShellOpener {
 public:
  virtual ~ShellOpener() = default;
  // Shows a folder in the file manager. The failure is the shell's message.
  virtual Status open_folder(const std::filesystem::path& folder) = 0;
  // Shows the folder of a file with the file selected (where the system can).
  virtual Status show_file(const std::filesystem::path& file) = 0;
  // Opens a link that passed is_https_link in the browser.
  virtual Status open_link(std::string_view url) = 0;
};

// ShellExecuteW and SHOpenFolderAndSelectItems on Windows; xdg-open or gio elsewhere.
std::unique_ptr<ShellOpener> system_shell();

// "Код оболочки Windows {}." for a ShellExecuteW result of 32 or less.
std::string shell_code_text(std::intptr_t code);

// An absolute https link with a host, in printable ASCII without spaces, quotes,
// angle brackets, backslashes or user information.
bool is_https_link(std::string_view text);

inline constexpr std::string_view kLinkRefused = "Открываются только ссылки https.";

// A link (https only) or an existing folder; anything else is refused unopened.
Status open_in_shell(ShellOpener& shell, std::string_view text);

// What a path is, following links; nothing when it does not exist or cannot be read.
using KindOf = std::function<std::optional<FileKind>(const std::filesystem::path&)>;
std::optional<FileKind> file_kind(const std::filesystem::path& p);

// Where showing a result folder goes.
struct ResultFolderTarget {
  enum class Kind { Folder, File, Missing };
  Kind kind = Kind::Missing;
  std::filesystem::path path;  // the \\?\ prefix dropped where a plain path names it
};
ResultFolderTarget plan_result_folder(const std::filesystem::path& p, const KindOf& kind_of = file_kind);

inline constexpr std::string_view kResultFolderFailed = "Проводник не открыл папку результата.";

// Shows a result's folder: the folder itself, or for a file its folder with the
// file selected. Nothing on success, else the notice for the user:
// "Проводник не открыл папку результата. {}".
std::optional<std::string> open_result_folder(ShellOpener& shell, const std::filesystem::path& p,
                                              const KindOf& kind_of = file_kind);

#ifdef _WIN32
// ShellExecuteW "open" on the target as it is, for the tests of the shell's codes.
Status shell_execute_open_for_test(const std::filesystem::path& target);
#endif

}  // namespace velko::platform
