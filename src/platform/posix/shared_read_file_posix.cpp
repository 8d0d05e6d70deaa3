/*
 * Opens a regular file for reading at given offsets. The open never blocks, refuses a symbolic
 * link as the final name, and rejects anything that is not a regular file. The size is taken once
 * at open. PosixFile owns the descriptor and closes it when destroyed; read_exact_at fills the
 * whole buffer or fails.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os.hpp"
#include "platform/shared_read_file.hpp"

namespace velko::platform {

namespace {
// This system has no mandatory share modes: others can still write the file.
class PosixFile final : public SharedReadFile {
 public:
  PosixFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override { ::close(fd_); }
  std::uint64_t size() const override { return size_; }
  Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      // pread takes the offset with each call and leaves the descriptor's own position alone.
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      // End of file before the buffer is full, as when the file shrank after open or offset plus
      // length passes its end.
      if (n == 0) return fail("failed to fill whole buffer");
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
  std::uint64_t size_;
};
}  // namespace

std::unique_ptr<SharedReadFile> open_shared_read_file(const std::filesystem::path& p) {
  // Without waiting: opening a FIFO would block until a writer came.
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace velko::platform
