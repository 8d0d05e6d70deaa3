/*
 * Wraps a file opened read-only by name without following a symbolic link in the last component,
 * so later queries, reads and removal act on the opened file and not on whatever the name points
 * to afterwards. open() records a link instead of failing. info() reports that link as
 * FileKind::Link, while final_path(), read_up_to() and remove() refuse it with ELOOP. remove()
 * deletes the name only if it still refers to the held file, comparing device and inode numbers.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/held_file.hpp"
#include "platform/os.hpp"

namespace velko::platform {

namespace {
Failure errno_failure() { return fail(os_error_text(errno)); }
}  // namespace

Result<HeldFile> HeldFile::open(const std::filesystem::path& p) {
  HeldFile f;
  f.path_ = p;
  // O_NONBLOCK: a FIFO under the name must not stall the open.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Only ELOOP, which O_NOFOLLOW gives for a link, becomes a held link; any other error fails
    // the open.
    if (errno != ELOOP) return errno_failure();
    f.link_ = true;  // the name is a symbolic link: reported by info(), never followed
    return Result<HeldFile>(std::move(f));
  }
  f.h_ = fd;
  return Result<HeldFile>(std::move(f));
}

// The source gives up its descriptor so that only the new object's destructor closes it.
HeldFile::HeldFile(HeldFile&& o) noexcept : h_(o.h_), link_(o.link_), path_(std::move(o.path_)) { o.h_ = -1; }

HeldFile::~HeldFile() {
  if (h_ != -1) ::close(static_cast<int>(h_));
}

Result<HeldFile::Info> HeldFile::info() {
  Info i;
  if (link_) {
    i.kind = FileKind::Link;
    return i;
  }
  struct stat st{};
  if (fstat(static_cast<int>(h_), &st) != 0) return errno_failure();
  i.kind = S_ISREG(st.st_mode) ? FileKind::Regular : S_ISDIR(st.st_mode) ? FileKind::Directory : FileKind::Other;
  i.size = static_cast<std::uint64_t>(st.st_size);
  return i;
}

Result<std::filesystem::path> HeldFile::final_path() {
  if (link_) return fail(os_error_text(ELOOP));
  char buf[4096];
  // The kernel's link for an open descriptor names the file's current path, even after a rename.
  const std::string link = "/proc/self/fd/" + std::to_string(h_);
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return errno_failure();
  return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
}

Result<std::string> HeldFile::read_up_to(std::size_t limit) {
  if (link_) return fail(os_error_text(ELOOP));
  std::string out;
  char chunk[65536];
  while (out.size() < limit) {
    // Example: a limit of 100000 asks for 65536 bytes, then at most 34464.
    const std::size_t want = std::min<std::size_t>(sizeof chunk, limit - out.size());
    ssize_t got = ::read(static_cast<int>(h_), chunk, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    if (got == 0) break;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  return out;
}

int HeldFile::remove() {
  if (link_) return ELOOP;
  // Deletes the name only while it still names the file that was read.
  struct stat held{}, named{};
  if (fstat(static_cast<int>(h_), &held) != 0) return errno;
  if (lstat(path_.c_str(), &named) != 0) return errno;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return ENOENT;
  return ::unlink(path_.c_str()) == 0 ? 0 : errno;
}

}  // namespace velko::platform
