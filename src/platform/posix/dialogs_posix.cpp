/*
 * Runs zenity as a child process to show the file dialogs, with arguments built by
 * zenity_open_files_args and zenity_pick_folder_args, and turns its exit status, standard output
 * and standard error into a DialogResult. Each call first looks zenity up on PATH and needs a
 * DISPLAY or WAYLAND_DISPLAY variable before it starts anything.
 */
#include <chrono>
#include <string>

#include "platform/dialogs.hpp"
#include "platform/os.hpp"
#include "platform/posix/find_program.hpp"
#include "platform/process.hpp"

namespace velko::platform {

namespace {

using posix::find_program;

class ZenityDialogs : public FileDialogs {
 public:
  DialogResult open_files(const OpenFilesDialog& d) override { return run(zenity_open_files_args(d)); }
  DialogResult pick_folder(const PickFolderDialog& d) override { return run(zenity_pick_folder_args(d)); }

 private:
  // A success that printed no paths counts as a cancel. Any failure message ends with the last
  // line of zenity's error output, or with its exit code when that output is empty.
  static DialogResult run(const std::vector<std::string>& args) {
    const auto zenity = find_program("zenity");
    if (!zenity) return DialogResult::failed(kNoDialogMessage);
    if (!env_var("DISPLAY") && !env_var("WAYLAND_DISPLAY"))
      return DialogResult::failed("Окно выбора файлов недоступно: нет графического дисплея.");
    Command cmd;
    cmd.program = *zenity;
    for (const std::string& a : args) cmd.arg(a);
    // When zenity_locale derives a locale from these three variables, the child gets it as LC_ALL.
    if (auto locale = zenity_locale(env_var("LC_ALL"), env_var("LC_CTYPE"), env_var("LANG")))
      cmd.env.emplace_back("LC_ALL", std::move(*locale));
    cmd.out = Stdio::Pipe;
    cmd.err = Stdio::Pipe;
    // The user takes as long as they like; the day is only a bound.
    auto got = run_collect(cmd, std::chrono::steady_clock::now() + std::chrono::hours(24));
    if (auto* f = std::get_if<RunFailure>(&got)) return DialogResult::failed("Не удалось открыть окно выбора файлов. " + f->detail);
    const Output& out = std::get<Output>(got);
    if (out.status.success()) {
      auto paths = zenity_paths(out.out);
      if (paths.empty()) return DialogResult::cancelled();
      return DialogResult::chosen(std::move(paths));
    }
    // zenity answers 1 both for Cancel and when it cannot reach the display.
    if (out.status.exited && out.status.code == 1 && out.err.find("cannot open display") == std::string::npos)
      return DialogResult::cancelled();
    // Trailing line breaks are trimmed first, so "warning\nbad option\n" leaves "bad option".
    std::string detail = out.err;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    if (const auto nl = detail.rfind('\n'); nl != std::string::npos) detail = detail.substr(nl + 1);
    return DialogResult::failed("Не удалось открыть окно выбора файлов. zenity: " +
                                (detail.empty() ? "код " + std::to_string(out.status.code) : detail));
  }
};

}  // namespace

// The dialog object holds no state; each call builds a new one.
std::unique_ptr<FileDialogs> system_file_dialogs() { return std::make_unique<ZenityDialogs>(); }

}  // namespace velko::platform
