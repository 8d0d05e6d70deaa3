// The hand-over channel here is a Unix-domain socket in the owner-only state
// folder; the listening socket lives as long as its server.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <map>
#include <mutex>

#include "platform/pipe.hpp"

namespace velko::platform {

namespace {

// Holds listening sockets by pipe name. A descriptor stays here, open, from the first
// create_pipe_instance until release_pipe_name, and SocketEnd never closes it.
std::mutex g_listeners_mutex;
std::map<OsString, int> g_listeners;

// Gives the milliseconds until the deadline, clamped to between 1 and 2^30. A passed deadline
// yields 1 instead of a negative value, which poll would take as waiting forever; wait() checks
// the deadline itself before each poll.
int poll_ms(Deadline deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, 1 << 30));
}

// The socket's address, short whatever the folder's length: the name inside
// the folder, reached through an open handle of the folder. A folder path
// longer than an address can hold would otherwise keep the program from starting.
class Address {
 public:
  // Example: a folder opened as descriptor 7 with leaf "s" gives the address "/proc/self/fd/7/s".
  // Failures are stored in error_, so callers must check error() before using get(), dir() or
  // leaf().
  explicit Address(const OsString& name) {
    const std::filesystem::path p(name);
    leaf_ = p.filename().native();
    const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    dir_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) {
      error_ = errno;
      return;
    }
    const std::string text = "/proc/self/fd/" + std::to_string(dir_) + "/" + leaf_;
    std::memset(&addr_, 0, sizeof addr_);
    addr_.sun_family = AF_UNIX;
    // The >= keeps room for the terminating zero left by the memset.
    if (leaf_.empty() || text.size() >= sizeof addr_.sun_path) {
      error_ = ENAMETOOLONG;
      return;
    }
    std::memcpy(addr_.sun_path, text.data(), text.size());
  }
  ~Address() {
    if (dir_ >= 0) ::close(dir_);
  }
  Address(const Address&) = delete;
  Address& operator=(const Address&) = delete;

  int error() const { return error_; }
  int dir() const { return dir_; }
  const char* leaf() const { return leaf_.c_str(); }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t size() const { return sizeof addr_; }

 private:
  OsString leaf_;
  int dir_ = -1;
  int error_ = 0;
  sockaddr_un addr_{};
};

// Holds one end of a connection. A server end holds the shared listener and gets its connection
// from connect(); a client end holds only its connection. The listener is not closed here because
// g_listeners owns it. The eventfd lets cancel_io wake a blocked poll from another thread; if it
// cannot be created, connect() fails.
class SocketEnd final : public PipeEnd {
 public:
  SocketEnd(int listener, int conn) : listener_(listener), conn_(conn) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~SocketEnd() override {
    if (conn_ >= 0) ::close(conn_);
    if (wake_ >= 0) ::close(wake_);
  }

  // Fills the whole buffer or fails; a recv of 0 means the peer closed, and EAGAIN after a ready
  // poll simply waits again.
  std::optional<PipeIoFailure> read(std::span<std::uint8_t> buf, Deadline deadline) override {
    std::size_t done = 0;
    while (done < buf.size()) {
      if (auto f = wait(POLLIN, deadline)) return f;
      const ssize_t n = ::recv(conn_, buf.data() + done, buf.size() - done, 0);
      if (n == 0) return PipeIoFailure{PipeIoError::PipeClosed, 0};
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return map_errno(errno);
      }
      done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
  }

  std::optional<PipeIoFailure> write(std::span<const std::uint8_t> bytes, Deadline deadline) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (auto f = wait(POLLOUT, deadline)) return f;
      const ssize_t n = ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return map_errno(errno);
      }
      if (n == 0) return PipeIoFailure{PipeIoError::PipeClosed, 0};
      done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
  }

  // The eventfd is never drained, so once written it stays readable and every later wait or
  // connect returns at once as cancelled.
  void cancel_io() override {
    cancelled_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
  }

  ConnectOutcome connect(const std::atomic<bool>& stop) override {
    if (listener_ < 0 || wake_ < 0) return ConnectOutcome::ConnectFailed;
    for (;;) {
      if (stop.load() || cancelled_.load()) return ConnectOutcome::StopRequested;
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // No time-out: a stop cancels the wait through the wake descriptor, so an
      // idle server never wakes.
      const int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return ConnectOutcome::ConnectFailed;
      }
      // A cancel wins even when a client is waiting to be accepted.
      if (fds[1].revents) return ConnectOutcome::StopRequested;
      if (!(fds[0].revents & POLLIN)) continue;
      // The accepted socket is non-blocking, so read and write rely on wait() for their time-outs.
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
        return ConnectOutcome::ConnectFailed;
      }
      conn_ = c;
      return ConnectOutcome::ClientConnected;
    }
  }

  std::optional<PipeIoFailure> read_after_closing(std::span<std::uint8_t> buf) override {
    if (conn_ < 0) return PipeIoFailure{PipeIoError::PipeClosed, 0};
    // After this the server's send fails: the check below and its write cannot cross.
    if (::shutdown(conn_, SHUT_RD) != 0) return map_errno(errno);
    std::size_t done = 0;
    while (done < buf.size()) {
      // Nothing waits here: a shortfall, whether from end of stream or from no data yet, is
      // reported as PipeClosed, carrying errno when recv failed.
      const ssize_t n = ::recv(conn_, buf.data() + done, buf.size() - done, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return PipeIoFailure{PipeIoError::PipeClosed, n < 0 ? errno : 0};
      done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> server_process_id() override {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the peer's process id as recorded when the connection was made.
    if (::getsockopt(conn_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(cred.pid);
  }

 private:
  static PipeIoFailure map_errno(int e) {
    if (e == EPIPE || e == ECONNRESET || e == ENOTCONN) return {PipeIoError::PipeClosed, e};
    return {PipeIoError::OsError, e};
  }

  // Any event on the connection, including an error or hang-up, returns success so that the
  // following recv or send reports it; a cancel and a passed deadline both report TimedOut.
  std::optional<PipeIoFailure> wait(short events, Deadline deadline) {
    for (;;) {
      if (cancelled_.load() || std::chrono::steady_clock::now() >= deadline)
        return PipeIoFailure{PipeIoError::TimedOut, 0};
      if (conn_ < 0) return PipeIoFailure{PipeIoError::PipeClosed, 0};
      pollfd fds[2] = {{conn_, events, 0}, {wake_, POLLIN, 0}};
      const int r = ::poll(fds, 2, poll_ms(deadline));
      if (r < 0) {
        if (errno == EINTR) continue;
        return PipeIoFailure{PipeIoError::OsError, errno};
      }
      if (fds[1].revents) return PipeIoFailure{PipeIoError::TimedOut, 0};
      if (fds[0].revents) return std::nullopt;
    }
  }

  int listener_;
  int conn_;
  int wake_ = -1;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

// With first set, creates and registers the listener for name, refusing a name already registered.
// Otherwise it returns another server end that shares the registered listener, or ENOENT. The text
// argument is unused here.
std::variant<std::shared_ptr<PipeEnd>, PipeCreateFailure> create_pipe_instance(const OsString& name,
                                                                               const std::string&, bool first) {
  std::lock_guard lock(g_listeners_mutex);
  auto it = g_listeners.find(name);
  if (!first) {
    if (it == g_listeners.end()) return PipeCreateFailure{ENOENT, false};
    return std::shared_ptr<PipeEnd>(std::make_shared<SocketEnd>(it->second, -1));
  }
  if (it != g_listeners.end()) return PipeCreateFailure{EADDRINUSE, false};
  const Address addr(name);
  if (addr.error()) return PipeCreateFailure{addr.error(), false};
  // A socket file left by an instance that ended abruptly is replaced; one
  // that still answers belongs to someone else and is never taken over.
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) {
    // A successful connect means a process is still listening there.
    const bool live = ::connect(probe, addr.get(), addr.size()) == 0;
    ::close(probe);
    if (live) return PipeCreateFailure{EADDRINUSE, false};
  }
  struct stat st{};
  if (::fstatat(addr.dir(), addr.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Anything other than a socket under the name is refused with EEXIST and left alone; only a
    // socket file is removed, through the folder handle.
    if (!S_ISSOCK(st.st_mode)) return PipeCreateFailure{EEXIST, false};
    ::unlinkat(addr.dir(), addr.leaf(), 0);
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return PipeCreateFailure{errno, false};
  // The umask 0077 makes bind create the socket file owner-only; errno is saved right after bind
  // so that the restoring call and listen cannot change the reported error.
  const mode_t old = ::umask(0077);
  const int b = ::bind(fd, addr.get(), addr.size());
  const int be = errno;
  ::umask(old);
  if (b != 0 || ::listen(fd, 64) != 0) {
    const int e = b != 0 ? be : errno;
    ::close(fd);
    return PipeCreateFailure{e, false};
  }
  // Registered only after bind and listen succeed.
  g_listeners[name] = fd;
  return std::shared_ptr<PipeEnd>(std::make_shared<SocketEnd>(fd, -1));
}

// Closes the listener and unlinks the socket file by its full name; an unknown name does nothing.
void release_pipe_name(const OsString& name) {
  std::lock_guard lock(g_listeners_mutex);
  auto it = g_listeners.find(name);
  if (it == g_listeners.end()) return;
  ::close(it->second);
  ::unlink(name.c_str());
  g_listeners.erase(it);
}

std::variant<std::shared_ptr<PipeEnd>, PipeOpenFailure> open_pipe_client(const OsString& name) {
  const Address addr(name);
  // The first field marks a permission refusal: EACCES from opening the folder, or EACCES or EPERM
  // from connect.
  if (addr.error()) return PipeOpenFailure{addr.error() == EACCES, addr.error()};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return PipeOpenFailure{false, errno};
  if (::connect(fd, addr.get(), addr.size()) != 0) {
    const int e = errno;
    ::close(fd);
    return PipeOpenFailure{e == EACCES || e == EPERM, e};
  }
  return std::shared_ptr<PipeEnd>(std::make_shared<SocketEnd>(-1, fd));
}

}  // namespace velko::platform
