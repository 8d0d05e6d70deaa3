/*
 * Opens a regular file for reading and wraps its handle in a SharedReadFile that knows its size
 * and reads exact byte ranges. open_shared_read_file first opens the name without following
 * reparse points. It rejects directories and name-surrogate links, reopens any other reparse point
 * normally, and then records the size. WinFile owns the handle and closes it when destroyed; each
 * read seeks, then loops until the span is full.
 */
#include <windows.h>

#include "platform/os.hpp"
#include "platform/shared_read_file.hpp"

namespace velko::platform {

namespace {
class WinFile final : public SharedReadFile {
 public:
  WinFile(HANDLE h, std::uint64_t size) : h_(h), size_(size) {}
  ~WinFile() override { CloseHandle(h_); }
  std::uint64_t size() const override { return size_; }
  // Seeks to the offset, then reads in chunks because ReadFile takes a DWORD count; a 3 GiB span
  // takes three reads of at most 1 GiB (1u << 30) each.
  Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(h_, pos, nullptr, FILE_BEGIN)) return fail(os_error_text(last_os_error()));
    std::size_t done = 0;
    while (done < out.size()) {
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(h_, out.data() + done, want, &got, nullptr)) return fail(os_error_text(last_os_error()));
      // A successful read of zero bytes means the file ended before the span was full, which is
      // reported as an error rather than returned as a short result.
      if (got == 0) return fail("failed to fill whole buffer");
      done += got;
    }
    return {};
  }

 private:
  HANDLE h_;
  std::uint64_t size_;
};

HANDLE open_read(const std::filesystem::path& p, DWORD extra) {
  return CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | extra, nullptr);
}
}  // namespace

std::unique_ptr<SharedReadFile> open_shared_read_file(const std::filesystem::path& p) {
  // Open the name itself first, so that a link is seen rather than followed.
  HANDLE h = open_read(p, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    // Without the tag, any reparse point counts as a link.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
      CloseHandle(h);
      return nullptr;
    }
    tag.FileAttributes = info.dwFileAttributes;
    // A symlink tag is a name surrogate, so a reparse point whose tag could not be read is
    // rejected by the check below.
    tag.ReparseTag = IO_REPARSE_TAG_SYMLINK;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag))) {
    CloseHandle(h);
    return nullptr;
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Other reparse points (cloud placeholders, deduplicated files) are read through their filter.
    CloseHandle(h);
    h = open_read(p, 0);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) {
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<WinFile>(h, static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace velko::platform
