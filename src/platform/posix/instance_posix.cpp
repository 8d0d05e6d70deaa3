/*
 * Gives process and user identity, owner-only permissions and checks on a state folder. It also
 * provides a single-instance lock, held through an exclusive flock on a file that FileLock keeps
 * open.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/instance.hpp"

namespace velko::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::uint32_t> logon_session_id() {
  std::ifstream f("/proc/self/sessionid");
  unsigned long long id = 0;
  if (!(f >> id) || id >= 0xFFFFFFFFull) return std::nullopt;  // no audit session
  return static_cast<std::uint32_t>(id);
}

// The numeric user id as decimal text.
std::optional<std::string> user_sid_text() { return std::to_string(::getuid()); }

int restrict_to_owner(const std::filesystem::path& p, bool folder) {
  return ::chmod(p.c_str(), folder ? 0700 : 0600) == 0 ? 0 : errno;
}

bool is_reparse_point(const std::filesystem::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Returns 0 only for a real directory, not a link, owned by the effective user; otherwise returns
// an errno value.
int check_own_folder(const std::filesystem::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return st.st_uid == ::geteuid() ? 0 : EPERM;
}

namespace {
class FileLock final : public InstanceLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }

 private:
  int fd_;
};
}  // namespace

LockAttempt acquire_instance_lock(const OsString& name) {
  LockAttempt a;
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    a.error = errno;
    return a;
  }
  // LOCK_NB makes a lock held by another process fail at once with EWOULDBLOCK instead of waiting;
  // the lock lasts until FileLock closes the descriptor.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK)
      a.held_elsewhere = true;
    else
      a.error = e;
    return a;
  }
  a.lock = std::make_unique<FileLock>(fd);
  return a;
}

}  // namespace velko::platform
