/*
 * Resolves paths to absolute canonical form with realpath and reads their kind and size with stat,
 * turning failures into error text.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/os.hpp"
#include "platform/paths.hpp"

namespace velko::platform {

Result<std::filesystem::path> canonicalize(const std::filesystem::path& p) {
  // realpath allocates its result with malloc; the unique_ptr frees it on every return.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.c_str(), nullptr), &std::free);
  if (!resolved) return fail(os_error_text(errno));
  return std::filesystem::path(resolved.get());
}

Result<FileMeta> file_metadata(const std::filesystem::path& p) {
  struct stat st {};
  // stat follows links, so the kind and size describe the file finally reached.
  if (::stat(p.c_str(), &st) != 0) return fail(os_error_text(errno));
  FileMeta m;
  if (S_ISREG(st.st_mode))
    m.kind = FileKind::Regular;
  else if (S_ISDIR(st.st_mode))
    m.kind = FileKind::Directory;
  else if (S_ISLNK(st.st_mode))
    m.kind = FileKind::Link;
  m.size = static_cast<std::uint64_t>(st.st_size);
  return m;
}

}  // namespace velko::platform
