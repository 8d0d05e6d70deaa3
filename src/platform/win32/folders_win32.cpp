/*
 * Windows versions of the folder, whole-file and new-file helpers. Known folders come from the
 * shell or from the environment. Reads open files while still letting others write or delete them,
 * and read through 16 KiB steps. NewFile wraps a handle stored as an integer, with -1 meaning
 * none: create opens a fresh file exclusively, write_all fills it, commit_and_close flushes it to
 * disk and closes it, and the destructor closes a handle that was never committed. create_dir_all
 * builds missing parents first, and replace_file moves one file over another with write-through.
 */
#include <windows.h>

#include <algorithm>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/folders.hpp"
#include "platform/os.hpp"

namespace velko::platform {

namespace fs = std::filesystem;

std::optional<fs::path> roaming_app_data_dir() {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
  // The buffer is freed on failure as well; CoTaskMemFree accepts a null pointer.
  if (FAILED(hr) || !raw) {
    CoTaskMemFree(raw);
    return std::nullopt;
  }
  fs::path p(std::wstring(raw, static_cast<std::size_t>(lstrlenW(raw))));
  CoTaskMemFree(raw);
  return p;
}

std::optional<fs::path> system_font_dir() {
  // WINDIR is tried first, then SystemRoot; with neither set there is no font folder.
  auto root = env_var("WINDIR");
  if (!root) root = env_var("SystemRoot");
  if (!root) return std::nullopt;
  return fs::path(*root) / L"Fonts";
}

UiFontNames ui_font_names() { return {"segoeui.ttf", "segoeuib.ttf"}; }

std::optional<ReadFailure> read_whole_file(const fs::path& p, std::string& out) {
  out.clear();
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // ReadFailure is true when opening failed and false when a later read failed. On a read failure
  // out keeps what was read so far.
  if (h == INVALID_HANDLE_VALUE) return ReadFailure{true, static_cast<int>(GetLastError())};
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      int e = static_cast<int>(GetLastError());
      CloseHandle(h);
      return ReadFailure{false, e};
    }
    // A read that returns zero bytes marks the end of the file.
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return std::nullopt;
}

std::optional<ReadFailure> read_file_prefix(const fs::path& p, std::size_t max_bytes, std::string& out) {
  out.clear();
  // The name itself, not what a link there leads to.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ReadFailure{true, static_cast<int>(GetLastError())};
  // Only disk files are read. Pipes, consoles, folders, devices and anything with a reparse point,
  // such as a link opened as itself through FILE_FLAG_OPEN_REPARSE_POINT, are refused with
  // ERROR_INVALID_FUNCTION.
  const bool disk = GetFileType(h) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info{};
  if (disk && !GetFileInformationByHandle(h, &info)) {
    const int e = static_cast<int>(GetLastError());
    CloseHandle(h);
    return ReadFailure{true, e};
  }
  if (!disk ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
    CloseHandle(h);
    return ReadFailure{true, ERROR_INVALID_FUNCTION};
  }
  // The buffer starts at min(max_bytes, 16 KiB) and doubles whenever it is full, capped at
  // max_bytes: a limit of 100000 grows 16384, 32768, 65536, 100000. When max_bytes is 0 the loop
  // never runs and out ends up empty.
  out.resize(std::min<std::size_t>(max_bytes, 16384));
  std::size_t done = 0;
  while (done < max_bytes) {
    if (done == out.size()) out.resize(std::min(max_bytes, out.size() * 2));
    DWORD n = 0;
    // Each read asks for the rest of the buffer, at most 1 GiB to fit the DWORD count; out is
    // cleared on failure, unlike in read_whole_file.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
    if (!ReadFile(h, out.data() + done, want, &n, nullptr)) {
      const int e = static_cast<int>(GetLastError());
      CloseHandle(h);
      out.clear();
      return ReadFailure{false, e};
    }
    if (n == 0) break;
    done += n;
  }
  // out is trimmed to the bytes actually read, which is less than max_bytes when the file is
  // shorter.
  out.resize(done);
  CloseHandle(h);
  return std::nullopt;
}

bool error_is_not_found(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

NewFile::~NewFile() {
  if (h_ != -1) CloseHandle(reinterpret_cast<HANDLE>(h_));
}

int NewFile::create(const fs::path& p) {
  // A NewFile holds at most one handle, so a second create before commit_and_close is refused with
  // ERROR_BUSY.
  if (h_ != -1) return ERROR_BUSY;
  // Share mode 0 keeps other openers out while the file is open, and CREATE_NEW refuses a name
  // that already exists.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  h_ = reinterpret_cast<std::intptr_t>(h);
  return 0;
}

int NewFile::write_all(std::string_view bytes) {
  if (h_ == -1) return ERROR_INVALID_HANDLE;
  HANDLE h = reinterpret_cast<HANDLE>(h_);
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data(), chunk, &n, nullptr)) return static_cast<int>(GetLastError());
    // bytes advances by what WriteFile reported, so a short write carries on from where it
    // stopped.
    bytes.remove_prefix(n);
  }
  return 0;
}

int NewFile::commit_and_close() {
  if (h_ == -1) return ERROR_INVALID_HANDLE;
  HANDLE h = reinterpret_cast<HANDLE>(h_);
  // The handle is forgotten before flushing, so whatever happens next, the destructor will not
  // close it a second time.
  h_ = -1;
  int err = FlushFileBuffers(h) ? 0 : static_cast<int>(GetLastError());
  // A flush error takes precedence; a close error is reported only when the flush succeeded.
  if (!CloseHandle(h) && err == 0) err = static_cast<int>(GetLastError());
  return err;
}

int create_dir_all(const fs::path& p) {
  DWORD attrs = GetFileAttributesW(p.c_str());
  // An existing directory counts as success; an existing non-directory gives ERROR_ALREADY_EXISTS.
  if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ERROR_ALREADY_EXISTS;
  fs::path parent = p.parent_path();
  // The parent != p check stops the recursion at a root such as "C:\", whose parent_path is
  // itself.
  if (!parent.empty() && parent != p) {
    if (int e = create_dir_all(parent)) return e;
  }
  if (CreateDirectoryW(p.c_str(), nullptr)) return 0;
  DWORD e = GetLastError();
  // Another creator may have made the directory between the check above and CreateDirectoryW; a
  // directory found there now counts as success.
  if (e == ERROR_ALREADY_EXISTS) {
    attrs = GetFileAttributesW(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  }
  return static_cast<int>(e);
}

int replace_file(const fs::path& from, const fs::path& to) {
  // MOVEFILE_WRITE_THROUGH makes the call return only after the move has been flushed to disk.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return static_cast<int>(GetLastError());
}

bool error_is_name_taken(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

int delete_file(const fs::path& p) { return DeleteFileW(p.c_str()) ? 0 : static_cast<int>(GetLastError()); }

}  // namespace velko::platform
