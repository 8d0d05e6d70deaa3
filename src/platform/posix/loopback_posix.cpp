#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/loopback.hpp"

namespace velko::platform {

namespace {

class PosixConnection final : public LoopbackConnection {
 public:
  explicit PosixConnection(int fd) : fd_(fd) {}
  ~PosixConnection() override { ::close(fd_); }
  bool set_blocking_with_timeouts(std::chrono::milliseconds timeout) override {
    int flags = fcntl(fd_, F_GETFL);
    bool ok = flags >= 0 && fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
    timeval tv{};
    // Example: 2500 ms gives tv_sec 2 and tv_usec 500000.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    // Each setsockopt runs even after an earlier step failed, because it is evaluated before ok.
    ok = setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 && ok;
    ok = setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 && ok;
    non_blocking_ = false;
    return ok;
  }
  bool set_non_blocking() override {
    int flags = fcntl(fd_, F_GETFL);
    non_blocking_ = flags >= 0 && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
    return non_blocking_;
  }
  long read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t r = ::recv(fd_, buf, n, 0);
      if (r < 0 && errno == EINTR) continue;
      // In blocking mode the same error means the time-out passed.
      if (r < 0 && non_blocking_ && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWouldBlock;
      // 0 means the peer closed; any other error, including a time-out in blocking mode, is -1.
      return r < 0 ? -1 : static_cast<long>(r);
    }
  }
  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; partial sends resume
      // where they stopped.
      ssize_t r = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(r));
    }
    return true;
  }

 private:
  int fd_;
  bool non_blocking_ = false;
};

class PosixListener final : public LoopbackListener {
 public:
  explicit PosixListener(int fd) : fd_(fd) {}
  ~PosixListener() override { ::close(fd_); }
  bool set_non_blocking() override {
    int flags = fcntl(fd_, F_GETFL);
    return flags >= 0 && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
  }
  std::optional<std::uint16_t> local_port() override {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::nullopt;
    return ntohs(a.sin_port);
  }
  Accept accept(std::unique_ptr<LoopbackConnection>& out) override {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // These count as no connection yet, so the caller retries rather than giving up on the
      // listener.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return Accept::WouldBlock;
      return Accept::Failed;
    }
    out = std::make_unique<PosixConnection>(c);
    return Accept::Connection;
  }

 private:
  int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // htonl and htons put the address and port in network byte order.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

std::unique_ptr<LoopbackListener> bind_loopback_listener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in a = loopback(0);
  // Port 0 lets the kernel choose a free port; the backlog is 16 pending connections.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixListener>(fd);
}

std::unique_ptr<LoopbackConnection> connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in a = loopback(port);
  // Any failure closes the socket and returns null, leaving nothing for the caller to free.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixConnection>(fd);
}

}  // namespace velko::platform
