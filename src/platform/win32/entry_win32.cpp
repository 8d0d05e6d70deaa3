/*
 * The Windows entry helpers: arguments read from the process's UTF-16 command line, a message box,
 * and a grant of foreground rights to another process.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/entry.hpp"

namespace velko::platform {

std::vector<OsString> process_arguments(int, char**) {
  std::vector<OsString> out;
  int n = 0;
  // The narrow argc and argv are ignored; the wide command line is parsed with the shell's own
  // quoting rules.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!argv) return out;
  // Index 0 is the program itself and is skipped.
  for (int i = 1; i < n; ++i) out.emplace_back(argv[i]);
  LocalFree(argv);
  return out;
}

void message_box(std::string_view utf8_text, bool is_error) {
  const OsString text = to_os(utf8_text);
  MessageBoxW(nullptr, text.c_str(), L"Velko", MB_OK | (is_error ? MB_ICONERROR : MB_ICONINFORMATION));
}

void allow_set_foreground(std::uint32_t pid) { AllowSetForegroundWindow(static_cast<DWORD>(pid)); }

}  // namespace velko::platform
