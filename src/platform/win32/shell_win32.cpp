#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/os.hpp"
#include "platform/shell.hpp"
#include "platform/win32/com_ptr.hpp"

namespace velko::platform {

namespace {

// ShellExecuteW "open" on a folder or a link the callers have checked.
Status shell_execute_open(const std::wstring& target) {
  const HINSTANCE r = ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  const auto code = reinterpret_cast<std::intptr_t>(r);
  if (code > 32) return {};
  return fail(shell_code_text(code));
}

class Win32Shell : public ShellOpener {
 public:
  Status open_folder(const std::filesystem::path& folder) override {
    if (file_kind(folder) != FileKind::Directory) return fail(shell_code_text(ERROR_PATH_NOT_FOUND));
    return shell_execute_open(folder.native());
  }

  Status show_file(const std::filesystem::path& file) override {
    win32::ComApartment apartment;  // the shell's folder view wants COM on this thread
    PIDLIST_ABSOLUTE pidl = nullptr;
    HRESULT hr = SHParseDisplayName(file.c_str(), nullptr, &pidl, 0, nullptr);
    if (SUCCEEDED(hr)) {
      hr = SHOpenFolderAndSelectItems(pidl, 0, nullptr, 0);
      ILFree(pidl);
    }
    if (SUCCEEDED(hr)) return {};
    return fail(win32::hresult_text(hr));
  }

  Status open_link(std::string_view url) override {
    if (!is_https_link(url)) return fail(std::string(kLinkRefused));
    return shell_execute_open(to_os(url));
  }
};

}  // namespace

std::unique_ptr<ShellOpener> system_shell() { return std::make_unique<Win32Shell>(); }

// For the tests: the shell's own answer for a target, without the program's checks.
Status shell_execute_open_for_test(const std::filesystem::path& target) { return shell_execute_open(target.native()); }

}  // namespace velko::platform
