#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/loopback.hpp"

namespace velko::platform {

namespace {

// The static is initialised once, safely across threads. A failed start is remembered, so every
// later call fails as well.
bool winsock_ready() {
  static bool ok = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return ok;
}

class WinConnection final : public LoopbackConnection {
 public:
  explicit WinConnection(SOCKET s) : s_(s) {}
  ~WinConnection() override { closesocket(s_); }
  // Tries every step even after one fails, and returns false if any did. Clearing non_blocking_
  // makes `read` report timeouts as -1.
  bool set_blocking_with_timeouts(std::chrono::milliseconds timeout) override {
    u_long nb = 0;
    bool ok = ioctlsocket(s_, FIONBIO, &nb) == 0;
    DWORD ms = static_cast<DWORD>(timeout.count());
    ok = setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0 && ok;
    ok = setsockopt(s_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0 && ok;
    non_blocking_ = false;
    return ok;
  }
  bool set_non_blocking() override {
    u_long nb = 1;
    non_blocking_ = ioctlsocket(s_, FIONBIO, &nb) == 0;
    return non_blocking_;
  }
  // Returns the byte count, 0 when the peer has closed, kWouldBlock only in non-blocking mode when
  // no data is waiting, and -1 otherwise.
  long read(char* buf, std::size_t n) override {
    int r = ::recv(s_, buf, static_cast<int>(n), 0);
    if (r < 0 && non_blocking_ && WSAGetLastError() == WSAEWOULDBLOCK) return kWouldBlock;
    return r < 0 ? -1 : r;
  }
  // Keeps sending after partial sends; an error or a zero-byte send gives false.
  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      int r = ::send(s_, bytes.data(), static_cast<int>(bytes.size()), 0);
      if (r <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(r));
    }
    return true;
  }

 private:
  SOCKET s_;
  bool non_blocking_ = false;
};

class WinListener final : public LoopbackListener {
 public:
  explicit WinListener(SOCKET s) : s_(s) {}
  ~WinListener() override { closesocket(s_); }
  bool set_non_blocking() override {
    u_long nb = 1;
    return ioctlsocket(s_, FIONBIO, &nb) == 0;
  }
  // Because the listener binds port 0, this reads back the port the system actually assigned.
  std::optional<std::uint16_t> local_port() override {
    sockaddr_in a{};
    int len = sizeof a;
    if (getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::nullopt;
    return ntohs(a.sin_port);
  }
  Accept accept(std::unique_ptr<LoopbackConnection>& out) override {
    SOCKET c = ::accept(s_, nullptr, nullptr);
    if (c == INVALID_SOCKET) {
      int e = WSAGetLastError();
      // These errors are treated as passing, so the caller retries; WSAECONNRESET means a client
      // dropped before it was accepted.
      if (e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAECONNRESET) return Accept::WouldBlock;
      return Accept::Failed;
    }
    out = std::make_unique<WinConnection>(c);
    return Accept::Connection;
  }

 private:
  SOCKET s_;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

std::unique_ptr<LoopbackListener> bind_loopback_listener() {
  if (!winsock_ready()) return nullptr;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return nullptr;
  BOOL excl = TRUE;
  // Stops any other socket from binding the same address and port.
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&excl), sizeof excl);
  // Port 0 lets the system choose; the backlog of 16 caps pending connections.
  sockaddr_in a = loopback(0);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) {
    closesocket(s);
    return nullptr;
  }
  return std::make_unique<WinListener>(s);
}

std::unique_ptr<LoopbackConnection> connect_loopback(std::uint16_t port) {
  if (!winsock_ready()) return nullptr;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return nullptr;
  sockaddr_in a = loopback(port);
  // Connects in blocking mode.
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    closesocket(s);
    return nullptr;
  }
  return std::make_unique<WinConnection>(s);
}

}  // namespace velko::platform
