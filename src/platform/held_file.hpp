#pragma once
// A file opened once and then checked, read and deleted through that one
// handle: a final link is not followed, and while it is held nobody else may
// write or delete it (Windows; elsewhere the deletion checks it is the same file).
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "platform/paths.hpp"

namespace velko::platform {

class HeldFile {
 public:
  // The failure is the OS error text.
  static Result<HeldFile> open(const std::filesystem::path& p);
  HeldFile(HeldFile&& o) noexcept;
  HeldFile& operator=(HeldFile&&) = delete;
  HeldFile(const HeldFile&) = delete;
  ~HeldFile();

  struct Info {
    FileKind kind = FileKind::Other;  // Link: the name is a symbolic link or junction
    std::uint64_t size = 0;
  };
  Result<Info> info();
  // The canonical path of the open file (extended-length form on Windows).
  Result<std::filesystem::path> final_path();
  // At most `limit` bytes from the start.
  Result<std::string> read_up_to(std::size_t limit);
  // Deletes the file it holds; 0 or the OS error code.
  int remove();

 private:
  HeldFile() = default;
  std::intptr_t h_ = -1;
  bool link_ = false;
  std::filesystem::path path_;
};

}  // namespace velko::platform
