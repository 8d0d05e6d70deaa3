#pragma once
// A file opened for reading while others may only read it: on Windows the
// share mode keeps writers and deleters out for as long as it is open.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "common/result.hpp"

namespace velko::platform {

class SharedReadFile {
 public:
  virtual ~SharedReadFile() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly out.size() bytes at the offset; the failure is the OS text,
  // or "failed to fill whole buffer" when the file ends first.
  virtual Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// Nothing when the file cannot be opened, or is a folder or a link (a
// name-surrogate reparse point) rather than a regular file.
std::unique_ptr<SharedReadFile> open_shared_read_file(const std::filesystem::path& p);

}  // namespace velko::platform
