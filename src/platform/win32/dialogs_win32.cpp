/*
 * Implements FileDialogs with the shell's IFileOpenDialog, which serves both for choosing several
 * existing files and for picking one folder. Each call joins a single-threaded apartment, creates
 * the dialog, and sets its options, title, file-type filters and start folder. It then shows the
 * dialog modally over the owner window and collects file-system paths from the chosen items.
 * Cancelling, or choosing only items that have no file-system path, gives a cancelled result; a
 * failing COM step gives a failed result with its HRESULT.
 */
#include <windows.h>
#include <shobjidl.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "platform/dialogs.hpp"
#include "platform/os.hpp"
#include "platform/win32/com_ptr.hpp"
#include "platform/windows_path.hpp"

namespace velko::platform {

namespace {

using win32::ComApartment;
using win32::ComPtr;
using win32::hresult_text;

DialogResult fail_with(HRESULT hr) {
  return DialogResult::failed("Не удалось открыть окно выбора файлов. " + hresult_text(hr));
}

std::wstring wide(std::string_view utf8) { return to_os(utf8); }

// The shell allocates the name with the COM task allocator, so it is freed with CoTaskMemFree once
// it has been copied into the path; an item with no file-system path gives nothing.
std::optional<std::filesystem::path> item_path(IShellItem* item) {
  wchar_t* name = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || !name) return std::nullopt;
  std::filesystem::path p(name);
  CoTaskMemFree(name);
  return p;
}

DialogResult run_dialog(const std::string& title, const std::vector<FileFilter>& filters,
                        const std::optional<std::filesystem::path>& start, NativeWindow owner, bool folders) {
  // The picker lives in a single-threaded apartment on the calling (UI) thread.
  ComApartment apartment;
  // ComApartment uninitialises COM only when this join succeeded, so every return below leaves the
  // thread's COM state as it found it.
  if (!apartment.ok()) return fail_with(apartment.result());

  ComPtr<IFileOpenDialog> dlg;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                dlg.put_void());
  if (FAILED(hr)) return fail_with(hr);

  FILEOPENDIALOGOPTIONS opts = 0;
  // GetOptions is not checked; if it fails, opts stays 0 and holds only the flags ORed in below.
  dlg->GetOptions(&opts);
  opts |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  // Folder mode picks a single folder; file mode allows several files and requires each one to
  // exist.
  opts |= folders ? FOS_PICKFOLDERS : (FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST);
  if (FAILED(hr = dlg->SetOptions(opts))) return fail_with(hr);
  const std::wstring wtitle = wide(title);
  dlg->SetTitle(wtitle.c_str());

  // The filter texts must outlive SetFileTypes' copy only for the call itself.
  std::vector<std::wstring> names, specs;
  for (const FileFilter& f : filters) {
    std::wstring spec;
    for (const std::string& e : f.extensions) {
      if (!spec.empty()) spec += L';';
      // The extensions are joined with ';', so {"png","jpg"} gives "*.png;*.jpg" and "*" gives
      // "*.*"; a filter with no extensions also matches "*.*".
      spec += e == "*" ? L"*.*" : L"*." + wide(e);
    }
    names.push_back(wide(f.name));
    specs.push_back(spec.empty() ? L"*.*" : spec);
  }
  // Filters are ignored when picking folders. The table points into names and specs, so those
  // vectors must not change while it is in use. SetFileTypeIndex counts from 1, so 1 selects the
  // first filter.
  if (!folders && !names.empty()) {
    std::vector<COMDLG_FILTERSPEC> table;
    for (std::size_t i = 0; i < names.size(); ++i) table.push_back({names[i].c_str(), specs[i].c_str()});
    if (SUCCEEDED(dlg->SetFileTypes(static_cast<UINT>(table.size()), table.data()))) dlg->SetFileTypeIndex(1);
  }

  // A start folder is set only when existing_folder yields one; if the shell cannot parse it, the
  // dialog opens at its own default.
  if (auto folder = existing_folder(start)) {
    // The shell parses plain paths; the extended-length prefix goes when it may.
    const std::filesystem::path plain = plain_windows_path(*folder);
    ComPtr<IShellItem> item;
    if (SUCCEEDED(SHCreateItemFromParsingName(plain.c_str(), nullptr, IID_IShellItem, item.put_void())))
      dlg->SetFolder(item.get());
  }

  hr = dlg->Show(reinterpret_cast<HWND>(owner));
  // The shell reports a cancel as ERROR_CANCELLED wrapped in an HRESULT, and it is not treated as
  // a failure.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return DialogResult::cancelled();
  if (FAILED(hr)) return fail_with(hr);

  std::vector<std::filesystem::path> paths;
  if (folders) {
    ComPtr<IShellItem> item;
    if (FAILED(hr = dlg->GetResult(item.put()))) return fail_with(hr);
    if (auto p = item_path(item.get())) paths.push_back(std::move(*p));
  } else {
    ComPtr<IShellItemArray> items;
    if (FAILED(hr = dlg->GetResults(items.put()))) return fail_with(hr);
    DWORD n = 0;
    items->GetCount(&n);
    // An item that cannot be fetched, or that has no file-system path, is skipped, so the result
    // may hold fewer paths than were chosen.
    for (DWORD i = 0; i < n; ++i) {
      ComPtr<IShellItem> item;
      if (FAILED(items->GetItemAt(i, item.put()))) continue;
      if (auto p = item_path(item.get())) paths.push_back(std::move(*p));
    }
  }
  if (paths.empty()) return DialogResult::cancelled();
  return DialogResult::chosen(std::move(paths));
}

class Win32Dialogs : public FileDialogs {
 public:
  DialogResult open_files(const OpenFilesDialog& d) override {
    return run_dialog(d.title, d.filters, d.start_folder, d.owner, false);
  }
  DialogResult pick_folder(const PickFolderDialog& d) override {
    return run_dialog(d.title, {}, d.start_folder, d.owner, true);
  }
};

}  // namespace

std::unique_ptr<FileDialogs> system_file_dialogs() { return std::make_unique<Win32Dialogs>(); }

}  // namespace velko::platform
