#pragma once
// File-system questions whose answers differ between the systems.
#include <cstdint>
#include <filesystem>

#include "common/result.hpp"

namespace velko::platform {

// The absolute path with every link resolved: realpath on POSIX, the final
// path of an opened handle in extended-length form (\\?\C:\..., \\?\UNC\...)
// on Windows. The failure is the OS error text.
Result<std::filesystem::path> canonicalize(const std::filesystem::path& p);

enum class FileKind { Regular, Directory, Link, Other };

struct FileMeta {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
};

// Metadata of the file the path names, following links. Link is reported only
// for a name-surrogate that could not be followed. The failure is the OS error text.
Result<FileMeta> file_metadata(const std::filesystem::path& p);

}  // namespace velko::platform
