#include <chrono>
#include <string>

#include "platform/os.hpp"
#include "platform/posix/find_program.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace velko::platform {

namespace {

using posix::find_program;

// xdg-open TARGET, else gio open TARGET. Both hand the target to the desktop's
// handler and return.
Status desktop_open(const std::string& target) {
  Command cmd;
  if (auto xdg = find_program("xdg-open")) {
    cmd.program = *xdg;
  } else if (auto gio = find_program("gio")) {
    cmd.program = *gio;
    cmd.arg("open");
  } else {
    return fail("Не найдены ни xdg-open, ни gio.");
  }
  cmd.arg(target);
  cmd.err = Stdio::Pipe;
  auto got = run_collect(cmd, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  if (auto* f = std::get_if<RunFailure>(&got)) return fail(f->detail);
  const Output& out = std::get<Output>(got);
  if (out.status.success()) return {};
  std::string detail = out.err;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (const auto nl = detail.rfind('\n'); nl != std::string::npos) detail = detail.substr(nl + 1);
  return fail(detail.empty() ? "Код завершения " + std::to_string(out.status.code) + "." : detail);
}

// A path the opener cannot mistake for an option.
std::string path_arg(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path abs = p.is_absolute() ? p : std::filesystem::absolute(p, ec);
  if (ec) abs = std::filesystem::path(".") / p;
  return path_to_utf8(abs);
}

class PosixShell : public ShellOpener {
 public:
  Status open_folder(const std::filesystem::path& folder) override {
    if (file_kind(folder) != FileKind::Directory) return fail("Папка не найдена.");
    return desktop_open(path_arg(folder));
  }
  // Desktops differ in how a file is shown selected; its folder is opened.
  Status show_file(const std::filesystem::path& file) override { return open_folder(file.parent_path()); }
  Status open_link(std::string_view url) override {
    if (!is_https_link(url)) return fail(std::string(kLinkRefused));
    return desktop_open(std::string(url));
  }
};

}  // namespace

std::unique_ptr<ShellOpener> system_shell() { return std::make_unique<PosixShell>(); }

}  // namespace velko::platform
