/*
 * Resolves a path to its final, normalized drive-letter form and reads its size and kind. Both
 * functions open the path with no access rights, query the handle and return an OS error text on
 * the first failing call. QueryHandle closes the handle on every return.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "platform/os.hpp"
#include "platform/paths.hpp"

namespace velko::platform {

namespace {

// Closes the handle when it goes out of scope.
struct QueryHandle {
  HANDLE h;
  ~QueryHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

HANDLE open_for_query(const std::filesystem::path& p) {
  // No access rights are needed to ask for names and attributes; the backup flag opens folders too.
  return CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

Result<std::filesystem::path> canonicalize(const std::filesystem::path& p) {
  QueryHandle f{open_for_query(p)};
  if (f.h == INVALID_HANDLE_VALUE) return fail(os_error_text(static_cast<int>(GetLastError())));
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(f.h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail(os_error_text(static_cast<int>(GetLastError())));
    // The final path is read in a loop because its length is unknown in advance. For example, a
    // 300-character result does not fit the first 261-slot buffer, so the call returns 301. The
    // buffer grows to 302 and the retry returns 300.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    buf.resize(n + 1);  // n holds the size needed, terminator included
  }
}

Result<FileMeta> file_metadata(const std::filesystem::path& p) {
  QueryHandle f{open_for_query(p)};
  if (f.h == INVALID_HANDLE_VALUE) return fail(os_error_text(static_cast<int>(GetLastError())));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(f.h, &info)) return fail(os_error_text(static_cast<int>(GetLastError())));
  FileMeta m;
  // The two 32-bit halves are combined; high 1 and low 0 give 4294967296 bytes.
  m.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  bool surrogate = false;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(f.h, FileAttributeTagInfo, &tag, sizeof tag))
      return fail(os_error_text(static_cast<int>(GetLastError())));
    // Only name-surrogate tags count as links. Other reparse points fall through to the directory
    // or regular check.
    surrogate = IsReparseTagNameSurrogate(tag.ReparseTag);
  }
  if (surrogate)
    m.kind = FileKind::Link;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    m.kind = FileKind::Directory;
  else
    m.kind = FileKind::Regular;
  return m;
}

}  // namespace velko::platform
