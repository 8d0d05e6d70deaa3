/*
 * Windows versions of the file primitives: exclusive creation, no-replace moves, whole-file
 * writes, the temporary attribute, existence checks that do not follow links, and removal of files
 * and trees. Each returns 0 on success or the GetLastError code, and the error_is_ helpers sort
 * those codes.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/files.hpp"

namespace velko::platform {

namespace {

OsErrorCode last_error() { return static_cast<OsErrorCode>(GetLastError()); }

}  // namespace

bool error_is_already_exists(OsErrorCode code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }
bool error_is_access_denied(OsErrorCode code) { return code == ERROR_ACCESS_DENIED; }

OsErrorCode create_new_file(const std::filesystem::path& p, bool temporary) {
  // When the name is taken, CREATE_NEW fails with the code error_is_already_exists recognises. The
  // handle is closed at once, leaving an empty file.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, temporary ? FILE_ATTRIBUTE_TEMPORARY : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  CloseHandle(h);
  return 0;
}

OsErrorCode create_new_directory(const std::filesystem::path& p) {
  return CreateDirectoryW(p.c_str(), nullptr) ? 0 : last_error();
}

OsErrorCode move_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // With no flags, MoveFileExW does not replace an existing target.
  return MoveFileExW(from.c_str(), to.c_str(), 0) ? 0 : last_error();
}

OsErrorCode write_whole_file(const std::filesystem::path& p, std::string_view bytes) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a DWORD count, so data is written in pieces of at most 1 GiB (1u << 30); a 3
    // GiB buffer takes three calls. done advances by the bytes actually written.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) {
      OsErrorCode err = last_error();
      CloseHandle(h);
      return err;
    }
    done += written;
  }
  // The close's own failure is returned too, so 0 means the whole write and the close both
  // succeeded.
  return CloseHandle(h) ? 0 : last_error();
}

OsErrorCode set_temporary_attribute(const std::filesystem::path& p, bool temporary) {
  return SetFileAttributesW(p.c_str(), temporary ? FILE_ATTRIBUTE_TEMPORARY : FILE_ATTRIBUTE_NORMAL) ? 0
                                                                                                    : last_error();
}

bool exists_no_follow(const std::filesystem::path& p) {
  // Attributes are those of the name itself, a link included.
  return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

OsErrorCode remove_file(const std::filesystem::path& p) {
  if (DeleteFileW(p.c_str())) return 0;
  OsErrorCode err = last_error();
  // Only an access-denied failure is retried. If clearing the attribute or the second delete
  // fails, the first error is returned.
  if (err == ERROR_ACCESS_DENIED) {
    // A read-only file refuses deletion until its attribute goes.
    DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(p.c_str(), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY}) && DeleteFileW(p.c_str()))
      return 0;
  }
  return err;
}

OsErrorCode remove_tree(const std::filesystem::path& p) {
  DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return last_error();
  // A plain file, or a link to a file, is removed by remove_file.
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return remove_file(p);
  // A junction or folder link is removed as itself; what it points to stays.
  if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Children are removed one by one and their errors ignored; any child left behind makes
    // RemoveDirectoryW fail, and that error is returned.
    std::wstring pattern = p.native() + L"\\*";
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        remove_tree(p / name);
      } while (FindNextFileW(h, &fd));
      FindClose(h);
    }
  }
  return RemoveDirectoryW(p.c_str()) ? 0 : last_error();
}

}  // namespace velko::platform
