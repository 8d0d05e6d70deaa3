/*
 * POSIX side of the per-user folders and the settings store's whole-file operations. Each open is
 * retried on EINTR, and every failure reports errno. The reads use one descriptor that is closed
 * before they return. NewFile keeps its descriptor in h_ from create until commit_and_close, which
 * syncs and closes it, or until destruction, which only closes it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/folders.hpp"
#include "platform/os.hpp"

namespace velko::platform {

namespace fs = std::filesystem;

// XDG_CONFIG_HOME=/x gives /x. A value of "cfg" or "" falls back to $HOME/.config, and an unset or
// empty HOME gives no answer.
std::optional<fs::path> roaming_app_data_dir() {
  // The XDG rule: a relative or empty value is ignored.
  if (auto v = env_var("XDG_CONFIG_HOME"); v && !v->empty() && (*v)[0] == '/') return fs::path(*v);
  if (auto home = env_var("HOME"); home && !home->empty()) return fs::path(*home) / ".config";
  return std::nullopt;
}

// Always this fixed path, whether or not it exists.
std::optional<fs::path> system_font_dir() { return fs::path("/usr/share/fonts/truetype/dejavu"); }

UiFontNames ui_font_names() { return {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}; }

// out is cleared first, then grows by up to 16384 bytes per read until read returns 0 at end of
// file.
std::optional<ReadFailure> read_whole_file(const fs::path& p, std::string& out) {
  out.clear();
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ReadFailure{true, errno};
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return ReadFailure{false, e};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::nullopt;
}

// O_NOFOLLOW refuses a link at the final name. The fstat check then refuses anything that is not a
// regular file, reporting EINVAL as an open failure.
std::optional<ReadFailure> read_file_prefix(const fs::path& p, std::size_t max_bytes, std::string& out) {
  out.clear();
  int fd;
  // Non-blocking: a FIFO at the name must not hold the open.
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ReadFailure{true, errno};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return ReadFailure{true, e};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadFailure{true, EINVAL};
  }
  // The buffer starts at min(max_bytes, 16384) and doubles whenever it fills, capped at max_bytes.
  // With max_bytes 50000 it goes 16384, 32768, 50000. A shorter file stops at read's 0, and out is
  // cut to done.
  out.resize(std::min<std::size_t>(max_bytes, 16384));
  std::size_t done = 0;
  while (done < max_bytes) {
    if (done == out.size()) out.resize(std::min(max_bytes, out.size() * 2));
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      // On a read failure out is left empty, not holding the bytes read so far.
      out.clear();
      return ReadFailure{false, e};
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  ::close(fd);
  return std::nullopt;
}

bool error_is_not_found(int code) { return code == ENOENT || code == ENOTDIR; }

NewFile::~NewFile() {
  if (h_ != -1) ::close(static_cast<int>(h_));
}

int NewFile::create(const fs::path& p) {
  // A second create on an open object fails with EBUSY, so the first descriptor is kept.
  if (h_ != -1) return EBUSY;
  int fd;
  do {
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  h_ = fd;
  return 0;
}

int NewFile::write_all(std::string_view bytes) {
  if (h_ == -1) return EBADF;
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(h_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Short writes just drop what was taken and loop for the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int NewFile::commit_and_close() {
  if (h_ == -1) return EBADF;
  int fd = static_cast<int>(h_);
  // h_ is cleared before fsync and close, so the destructor never closes this descriptor again,
  // even when they fail.
  h_ = -1;
  int err = ::fsync(fd) != 0 ? errno : 0;
  // An fsync error takes precedence. A close error is kept only when there was none before and it
  // is not EINTR.
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  return err;
}

int create_dir_all(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  return ec ? ec.value() : 0;
}

// rename replaces an existing file at the target in one step.
int replace_file(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool error_is_name_taken(int code) { return code == EEXIST; }

int delete_file(const fs::path& p) { return ::unlink(p.c_str()) == 0 ? 0 : errno; }

}  // namespace velko::platform
