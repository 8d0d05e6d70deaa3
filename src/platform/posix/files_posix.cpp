/*
 * POSIX versions of the exclusive file operations. Each returns 0 or the errno of the call that
 * failed, and retries open when a signal interrupts it. Exclusivity comes from O_EXCL, mkdir, or
 * renameat2 with RENAME_NOREPLACE, else link. The temporary attribute has no POSIX counterpart and
 * is accepted and ignored.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files.hpp"

#ifndef RENAME_NOREPLACE
// Defined here for headers that lack it; the flag goes straight to the raw renameat2 system call.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace velko::platform {

bool error_is_already_exists(OsErrorCode code) { return code == EEXIST; }
bool error_is_access_denied(OsErrorCode code) { return code == EACCES || code == EPERM; }

OsErrorCode create_new_file(const std::filesystem::path& p, bool) {
  int fd;
  do {
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

OsErrorCode create_new_directory(const std::filesystem::path& p) { return ::mkdir(p.c_str(), 0777) == 0 ? 0 : errno; }

OsErrorCode move_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Kernels or file systems without the flag say so; anything else is the answer.
  if (errno != ENOSYS && errno != EINVAL) return errno;
#endif
  // A hard link is created only when the name is free, which makes this exclusive too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // Once the link exists, a failed unlink would leave the file under both names, so the new name
  // is removed again. The unlink's errno is saved before the second call can overwrite it.
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

OsErrorCode write_whole_file(const std::filesystem::path& p, std::string_view bytes) {
  int fd;
  do {
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // A write may take fewer bytes than asked: done grows by what each call took, and an interrupted
  // call is retried.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return err;
    }
    done += static_cast<std::size_t>(n);
  }
  // A failing close counts as a failure of the whole write.
  return ::close(fd) == 0 ? 0 : errno;
}

OsErrorCode set_temporary_attribute(const std::filesystem::path&, bool) { return 0; }

bool exists_no_follow(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

OsErrorCode remove_file(const std::filesystem::path& p) { return ::unlink(p.c_str()) == 0 ? 0 : errno; }

// ec.value() is 0 on success, including when nothing existed at p.
OsErrorCode remove_tree(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  return ec.value();
}

}  // namespace velko::platform
