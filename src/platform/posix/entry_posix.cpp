#include <SDL.h>

#include <chrono>
#include <string>

#include "common/text.hpp"
#include "platform/dialogs.hpp"
#include "platform/entry.hpp"
#include "platform/os.hpp"
#include "platform/posix/find_program.hpp"
#include "platform/process.hpp"

namespace velko::platform {

namespace {
constexpr std::size_t kMessageBoxColumns = 72;
}  // namespace

std::vector<OsString> process_arguments(int argc, char** argv) {
  std::vector<OsString> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

namespace {

// zenity draws the text with the desktop's fonts. SDL's own box draws with the
// X server's core fonts, which showed Cyrillic as Latin-1 letters. False when
// it could not be shown.
bool zenity_box(std::string_view text, bool is_error) {
  const auto zenity = posix::find_program("zenity");
  if (!zenity || (!env_var("DISPLAY") && !env_var("WAYLAND_DISPLAY"))) return false;
  Command cmd;
  cmd.program = *zenity;
  cmd.arg(is_error ? "--error" : "--info");
  cmd.arg("--title=Velko");
  cmd.arg("--no-markup");  // a file name is no markup, and its backslashes stay as they are
  cmd.arg("--text=" + std::string(text));  // the box wraps it to its width
  // Its text is UTF-8 whatever the locale (none in a bare environment).
  if (auto locale = zenity_locale(env_var("LC_ALL"), env_var("LC_CTYPE"), env_var("LANG")))
    cmd.env.emplace_back("LC_ALL", std::move(*locale));
  cmd.out = Stdio::Pipe;
  cmd.err = Stdio::Pipe;
  // The user reads as long as they like; the day is only a bound.
  auto got = run_collect(cmd, std::chrono::steady_clock::now() + std::chrono::hours(24));
  const Output* out = std::get_if<Output>(&got);
  // 1: closed without OK, or no display it could reach.
  return out && out->status.exited && (out->status.code == 0 || out->status.code == 1) &&
         out->err.find("cannot open display") == std::string::npos;
}

}  // namespace

void message_box(std::string_view utf8_text, bool is_error) {
  // zenity's box when it can be shown; SDL's otherwise. Without a display
  // there is no box; standard error has the text already. SDL's box does not
  // wrap its text: a long line (the usage text) made it wider than the
  // screen, its button out of reach.
  if (zenity_box(utf8_text, is_error)) return;
  const std::string text = text::wrap_lines(utf8_text, kMessageBoxColumns);
  SDL_ShowSimpleMessageBox(is_error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION, "Velko", text.c_str(),
                           nullptr);
}

void allow_set_foreground(std::uint32_t) {}

}  // namespace velko::platform
