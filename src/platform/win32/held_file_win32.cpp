/*
 * Wraps a Windows file handle opened for reading and deletion, together with the path it was
 * opened by. `open` creates the handle, and `info`, `final_path`, `read_up_to` and `remove` all
 * work through it rather than through the path. A move hands the handle to the new object and
 * leaves -1 behind, so only one object ever closes it.
 */
#include <windows.h>

#include <string>

#include "platform/held_file.hpp"
#include "platform/os.hpp"

namespace velko::platform {

namespace {
HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
// Must run straight after the failing call, before any other API call can overwrite GetLastError.
Failure last_failure() { return fail(os_error_text(static_cast<int>(GetLastError()))); }
}  // namespace

Result<HeldFile> HeldFile::open(const std::filesystem::path& p) {
  // DELETE access so the file can be deleted through this handle; others may
  // only read meanwhile. A final link or junction is opened as itself.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_failure();
  HeldFile f;
  f.h_ = reinterpret_cast<std::intptr_t>(h);
  f.path_ = p;
  return Result<HeldFile>(std::move(f));
}

// Setting the source to -1 makes its destructor skip CloseHandle.
HeldFile::HeldFile(HeldFile&& o) noexcept : h_(o.h_), link_(o.link_), path_(std::move(o.path_)) { o.h_ = -1; }

HeldFile::~HeldFile() {
  if (h_ != -1) CloseHandle(H(h_));
}

Result<HeldFile::Info> HeldFile::info() {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(H(h_), FileAttributeTagInfo, &tag, sizeof tag)) return last_failure();
  Info i;
  // A reparse point counts as Link only when its tag is a name surrogate. Other reparse points
  // fall through to the directory or regular test on their attributes.
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag))
    i.kind = FileKind::Link;
  else if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    i.kind = FileKind::Directory;
  else
    i.kind = FileKind::Regular;
  LARGE_INTEGER size{};
  // Only a regular file gets a size; links and directories keep Info's default.
  if (i.kind == FileKind::Regular) {
    if (!GetFileSizeEx(H(h_), &size)) return last_failure();
    i.size = static_cast<std::uint64_t>(size.QuadPart);
  }
  return i;
}

Result<std::filesystem::path> HeldFile::final_path() {
  std::wstring buf(512, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(H(h_), buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // On success n is the length without the terminator. When the buffer is too small, n is the
    // size needed including it. For example, a 600-character path returns 601 into the 512 buffer,
    // the buffer grows to 602, and the retry returns 600.
    if (n == 0) return last_failure();
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(n + 1);
  }
}

Result<std::string> HeldFile::read_up_to(std::size_t limit) {
  std::string out;
  char chunk[65536];
  // Reads from the current position in pieces of at most 64 KiB and never exceeds `limit`. With
  // limit 100000 it asks for 65536 and then 34464. It stops early at end of file, when ReadFile
  // reports 0 bytes. A limit of 0 returns empty without reading.
  while (out.size() < limit) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof chunk, limit - out.size()));
    DWORD got = 0;
    if (!ReadFile(H(h_), chunk, want, &got, nullptr)) return last_failure();
    if (got == 0) break;
    out.append(chunk, got);
  }
  return out;
}

int HeldFile::remove() {
  // Marks the file for deletion when the last handle closes, using the DELETE access taken in
  // open. Returns 0 on success or the Windows error code.
  FILE_DISPOSITION_INFO d{};
  d.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(H(h_), FileDispositionInfo, &d, sizeof d)) return static_cast<int>(GetLastError());
  return 0;
}

}  // namespace velko::platform
