#pragma once
// The hand-over channel between a second start and the running instance: a
// named pipe on Windows (overlapped I/O with deadlines, owner-only access,
// remote clients rejected, one instance); a Unix-domain socket elsewhere.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "common/result.hpp"
#include "platform/os.hpp"

namespace velko::platform {

using Deadline = std::chrono::steady_clock::time_point;

enum class PipeIoError { TimedOut, PipeClosed, OsError };
struct PipeIoFailure {
  PipeIoError kind = PipeIoError::OsError;
  int code = 0;
};

enum class ConnectOutcome { ClientConnected, StopRequested, ConnectFailed };

// One end of one connection: a server instance or a client's open pipe.
class PipeEnd {
 public:
  virtual ~PipeEnd() = default;
  // Exactly that many bytes before the deadline, or the failure.
  virtual std::optional<PipeIoFailure> read(std::span<std::uint8_t> buf, Deadline deadline) = 0;
  virtual std::optional<PipeIoFailure> write(std::span<const std::uint8_t> bytes, Deadline deadline) = 0;
  // From any thread: a pending connect, read or write ends at once, and so does every later one.
  virtual void cancel_io() = 0;
  // Server instance: waits for a client. `stop` is looked at before the wait;
  // cancel_io ends the wait at once.
  virtual ConnectOutcome connect(const std::atomic<bool>& stop) = 0;
  // Client: the process id of the process that serves the other end.
  virtual std::optional<std::uint32_t> server_process_id() = 0;
  // Client giving up: from now on nothing the other end writes reaches us (on
  // Unix sockets its writes fail at once), then what had arrived before fills
  // the buffer without waiting, or the failure.
  virtual std::optional<PipeIoFailure> read_after_closing(std::span<std::uint8_t> buf) = 0;
};

// A server instance; it fails when anyone else already has the name, so a
// name held by another process is never joined. `first`: the instance the
// start-up creates (on Unix sockets it makes the listening socket, later ones
// share it). `sddl`: the access rules
// (Windows). The failure carries the OS error code in `code`.
struct PipeCreateFailure {
  int code = 0;
  bool at_security = false;  // the access rules could not be built
};
std::variant<std::shared_ptr<PipeEnd>, PipeCreateFailure> create_pipe_instance(const OsString& name,
                                                                               const std::string& sddl, bool first);
// Forgets the listening side of a name once its server has stopped (Unix sockets); nothing on Windows.
void release_pipe_name(const OsString& name);

// Client: opens an existing pipe for reading and writing with identification-only impersonation.
struct PipeOpenFailure {
  bool access_denied = false;
  int code = 0;
};
std::variant<std::shared_ptr<PipeEnd>, PipeOpenFailure> open_pipe_client(const OsString& name);

}  // namespace velko::platform
