#pragma once
// A TCP listener on 127.0.0.1 and its connections, for the browser's
// redirect back to the program during a sign-in.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velko::platform {

class LoopbackConnection {
 public:
  virtual ~LoopbackConnection() = default;
  // Switches to blocking mode with read and write time-outs; false on failure.
  virtual bool set_blocking_with_timeouts(std::chrono::milliseconds timeout) = 0;
  // Switches to non-blocking mode: a read with nothing to read returns kWouldBlock.
  virtual bool set_non_blocking() = 0;
  static constexpr long kWouldBlock = -2;
  // Bytes read (0: the peer closed), kWouldBlock, or -1 on failure or time-out.
  virtual long read(char* buf, std::size_t n) = 0;
  // True when every byte was written.
  virtual bool write_all(std::string_view bytes) = 0;
};

class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;
  virtual bool set_non_blocking() = 0;
  virtual std::optional<std::uint16_t> local_port() = 0;
  enum class Accept { Connection, WouldBlock, Failed };
  virtual Accept accept(std::unique_ptr<LoopbackConnection>& out) = 0;
};

// Binds 127.0.0.1 on an ephemeral port and listens; nothing on failure.
std::unique_ptr<LoopbackListener> bind_loopback_listener();

// A blocking client connection to 127.0.0.1:port (tests play the browser with it).
std::unique_ptr<LoopbackConnection> connect_loopback(std::uint16_t port);

}  // namespace velko::platform
