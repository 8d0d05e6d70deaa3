#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <mutex>

#include "platform/pipe.hpp"

namespace velko::platform {

namespace {

constexpr DWORD kBuffer = 65536;

PipeIoFailure map_error(DWORD e) {
  switch (e) {
    case ERROR_OPERATION_ABORTED:
      return {PipeIoError::TimedOut, static_cast<int>(e)};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_BUSY:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return {PipeIoError::PipeClosed, static_cast<int>(e)};
    default:
      return {PipeIoError::OsError, static_cast<int>(e)};
  }
}

// An overlapped record with its event. When the system may still write into
// it (a cancellation that did not finish), it is kept for the rest of the process.
struct Overlapped {
  OVERLAPPED ov{};
  HANDLE event = nullptr;
  static Overlapped* make() {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!e) return nullptr;
    auto* o = new Overlapped;
    o->event = e;
    o->ov.hEvent = e;
    return o;
  }
  static void release(Overlapped* o) {
    CloseHandle(o->event);
    delete o;
  }
};

// Cancels the I/O of the record, waits up to 2 s for it to end, and frees the
// record only when it is known to be finished.
void cancel_and_release(HANDLE h, Overlapped* o) {
  CancelIoEx(h, &o->ov);
  const DWORD w = WaitForSingleObject(o->event, 2000);
  DWORD n = 0;
  if (w == WAIT_OBJECT_0 && (GetOverlappedResult(h, &o->ov, &n, FALSE) || GetLastError() != ERROR_IO_INCOMPLETE))
    Overlapped::release(o);
  // otherwise left allocated: the system may still write into it
}

DWORD wait_ms(Deadline deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 1, 0xFFFFFFFFll));
}

class Win32Pipe final : public PipeEnd {
 public:
  explicit Win32Pipe(HANDLE h) : h_(h) {}
  ~Win32Pipe() override { CloseHandle(h_); }

  std::optional<PipeIoFailure> read(std::span<std::uint8_t> buf, Deadline deadline) override {
    return transfer(buf.data(), buf.size(), deadline, false);
  }
  std::optional<PipeIoFailure> write(std::span<const std::uint8_t> bytes, Deadline deadline) override {
    return transfer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), deadline, true);
  }

  void cancel_io() override {
    cancelled_.store(true);
    CancelIoEx(h_, nullptr);
  }

  ConnectOutcome connect(const std::atomic<bool>& stop) override {
    Overlapped* o = Overlapped::make();
    if (!o) return ConnectOutcome::ConnectFailed;
    if (ConnectNamedPipe(h_, &o->ov)) {
      Overlapped::release(o);
      return ConnectOutcome::ClientConnected;
    }
    const DWORD e = GetLastError();
    if (e == ERROR_PIPE_CONNECTED) {
      Overlapped::release(o);
      return ConnectOutcome::ClientConnected;
    }
    if (e != ERROR_IO_PENDING) {
      Overlapped::release(o);
      return ConnectOutcome::ConnectFailed;
    }
    for (;;) {
      if (stop.load() || cancelled_.load()) {
        cancel_and_release(h_, o);
        return ConnectOutcome::StopRequested;
      }
      // No time-out: a stop cancels the pending connect (CancelIoEx), which
      // signals the event, so an idle server never wakes.
      const DWORD w = WaitForSingleObject(o->event, INFINITE);
      if (w == WAIT_TIMEOUT) continue;
      if (w != WAIT_OBJECT_0) {
        cancel_and_release(h_, o);
        return ConnectOutcome::ConnectFailed;
      }
      DWORD n = 0;
      if (GetOverlappedResult(h_, &o->ov, &n, FALSE)) {
        Overlapped::release(o);
        return ConnectOutcome::ClientConnected;
      }
      if (GetLastError() != ERROR_IO_INCOMPLETE) Overlapped::release(o);
      return stop.load() ? ConnectOutcome::StopRequested : ConnectOutcome::ConnectFailed;
    }
  }

  std::optional<PipeIoFailure> read_after_closing(std::span<std::uint8_t> buf) override {
    // A pipe cannot be closed for reading alone: what is there is read, and
    // the caller closes the handle right after.
    DWORD avail = 0;
    if (!PeekNamedPipe(h_, nullptr, 0, nullptr, &avail, nullptr)) return map_error(GetLastError());
    if (avail < buf.size()) return PipeIoFailure{PipeIoError::PipeClosed, 0};
    return transfer(buf.data(), buf.size(), std::chrono::steady_clock::now() + std::chrono::milliseconds(100), false);
  }

  std::optional<std::uint32_t> server_process_id() override {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(h_, &pid)) return std::nullopt;
    return static_cast<std::uint32_t>(pid);
  }

 private:
  std::optional<PipeIoFailure> transfer(std::uint8_t* p, std::size_t len, Deadline deadline, bool writing) {
    std::size_t done = 0;
    while (done < len) {
      if (cancelled_.load() || std::chrono::steady_clock::now() >= deadline)
        return PipeIoFailure{PipeIoError::TimedOut, 0};
      const DWORD ms = wait_ms(deadline);
      Overlapped* o = Overlapped::make();
      if (!o) return PipeIoFailure{PipeIoError::OsError, static_cast<int>(GetLastError())};
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(len - done, 1u << 30));
      DWORD n = 0;
      const BOOL ok = writing ? WriteFile(h_, p + done, chunk, &n, &o->ov) : ReadFile(h_, p + done, chunk, &n, &o->ov);
      if (!ok) {
        const DWORD e = GetLastError();
        if (e != ERROR_IO_PENDING) {
          Overlapped::release(o);
          return map_error(e);
        }
        const DWORD w = WaitForSingleObject(o->event, ms);
        if (w == WAIT_TIMEOUT) {
          cancel_and_release(h_, o);
          return PipeIoFailure{PipeIoError::TimedOut, 0};
        }
        if (w != WAIT_OBJECT_0) {
          const DWORD we = GetLastError();
          cancel_and_release(h_, o);
          return PipeIoFailure{PipeIoError::OsError, static_cast<int>(we)};
        }
        if (!GetOverlappedResult(h_, &o->ov, &n, FALSE)) {
          const DWORD ge = GetLastError();
          if (ge == ERROR_IO_INCOMPLETE) return PipeIoFailure{PipeIoError::TimedOut, 0};  // record kept
          Overlapped::release(o);
          return map_error(ge);
        }
      } else {
        // Completed at once; the event is set too.
        GetOverlappedResult(h_, &o->ov, &n, FALSE);
      }
      Overlapped::release(o);
      if (n == 0) return PipeIoFailure{PipeIoError::PipeClosed, 0};
      done += n;
    }
    return std::nullopt;
  }

  HANDLE h_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::variant<std::shared_ptr<PipeEnd>, PipeCreateFailure> create_pipe_instance(const OsString& name,
                                                                               const std::string& sddl, bool first) {
  const OsString wsddl = to_os(sddl);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wsddl.c_str(), SDDL_REVISION_1, &sd, nullptr) || !sd)
    return PipeCreateFailure{static_cast<int>(GetLastError()), true};
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // Every instance is a first instance: while ours is closed between two
  // clients, a name taken by someone else fails here instead of being joined
  // under the access rules they chose.
  (void)first;
  const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE h = CreateNamedPipeW(name.c_str(), open_mode,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBuffer,
                              kBuffer, 0, &sa);
  const DWORD e = GetLastError();
  LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return PipeCreateFailure{static_cast<int>(e), false};
  return std::shared_ptr<PipeEnd>(std::make_shared<Win32Pipe>(h));
}

void release_pipe_name(const OsString&) {}

std::variant<std::shared_ptr<PipeEnd>, PipeOpenFailure> open_pipe_client(const OsString& name) {
  // Identification only: the server can learn who we are but cannot act as us.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return PipeOpenFailure{e == ERROR_ACCESS_DENIED, static_cast<int>(e)};
  }
  return std::shared_ptr<PipeEnd>(std::make_shared<Win32Pipe>(h));
}

}  // namespace velko::platform
