#include <SDL.h>

#include <string>

#include "common/text.hpp"
#include "platform/entry.hpp"

namespace velko::platform {

namespace {
constexpr std::size_t kMessageBoxColumns = 72;
}  // namespace

std::vector<OsString> process_arguments(int argc, char** argv) {
  std::vector<OsString> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

void message_box(std::string_view utf8_text, bool is_error) {
  // Without a display there is no box; standard error has the text already.
  // The box does not wrap its text: a long line (the usage text) made it wider
  // than the screen, its button out of reach.
  const std::string text = text::wrap_lines(utf8_text, kMessageBoxColumns);
  SDL_ShowSimpleMessageBox(is_error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION, "Velko", text.c_str(),
                           nullptr);
}

void allow_set_foreground(std::uint32_t) {}

}  // namespace velko::platform
