#include <SDL.h>

#include <string>

#include "platform/entry.hpp"

namespace velko::platform {

std::vector<OsString> process_arguments(int argc, char** argv) {
  std::vector<OsString> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

void message_box(std::string_view utf8_text, bool is_error) {
  // Without a display there is no box; standard error has the text already.
  const std::string text(utf8_text);
  SDL_ShowSimpleMessageBox(is_error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION, "Velko", text.c_str(),
                           nullptr);
}

void allow_set_foreground(std::uint32_t) {}

}  // namespace velko::platform
