#include "launch/ipc.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "launch/state.hpp"
#include "platform/entry.hpp"
#include "platform/folders.hpp"
#include "platform/thread.hpp"

namespace velko::launch {

namespace {

using Clock = std::chrono::steady_clock;

// Pauses that look at the flag first and are not interrupted.
void pause_unless_stopped(const IpcShared& s, std::chrono::milliseconds d) {
  if (!s.stop.load()) std::this_thread::sleep_for(d);
}

void publish(IpcShared& s, std::shared_ptr<platform::PipeEnd> p) {
  std::shared_ptr<platform::PipeEnd> old;
  {
    std::lock_guard lock(s.current_mutex);
    old = std::exchange(s.current, std::move(p));
  }
}

bool send_reply(platform::PipeEnd& pipe, ReplyStatus status, std::chrono::milliseconds timeout) {
  const auto reply = encode_reply(status);
  return !pipe.write(reply, Clock::now() + timeout).has_value();
}

void await_client_ack(platform::PipeEnd& pipe, std::chrono::milliseconds timeout) {
  std::uint8_t b = 0;
  (void)pipe.read(std::span<std::uint8_t>(&b, 1), Clock::now() + timeout);
}

void answer(platform::PipeEnd& pipe, ReplyStatus status, const IpcTimeouts& t) {
  if (send_reply(pipe, status, t.reply_timeout)) await_client_ack(pipe, t.ack_timeout);
}

bool id_known_locked(const IpcShared& s, const Token& id) {
  return std::find(s.recent_ids.begin(), s.recent_ids.end(), id) != s.recent_ids.end();
}

void remember_id_locked(IpcShared& s, const Token& id) {
  if (s.recent_ids.size() >= kRecentIdLimit) s.recent_ids.pop_front();
  s.recent_ids.push_back(id);
}

// One request frame: the header, then the payload once the header passed
// its limits and the token matched. A frame that fails those checks is
// answered here; nothing comes back for it, nor for a client that went away.
std::optional<std::vector<std::uint8_t>> read_request(platform::PipeEnd& pipe, const IpcTimeouts& t,
                                                      const IpcShared& s, RequestHeader& h) {
  const auto connected = Clock::now();
  std::uint64_t received = 0;
  std::array<std::uint8_t, kHeaderSize> header{};
  if (read_frame_part(pipe, header, connected, t, received)) return std::nullopt;
  h = read_header(header);
  if (!header_within_limits(h)) {
    (void)send_reply(pipe, ReplyStatus::Rejected, t.reply_timeout);
    return std::nullopt;
  }
  if (h.token != s.token) {
    // Drained through one small buffer: nothing is allocated for a stranger.
    std::array<std::uint8_t, 16384> sink{};
    std::size_t left = h.payload_length;
    while (left > 0) {
      const std::size_t n = std::min(left, sink.size());
      if (read_frame_part(pipe, std::span<std::uint8_t>(sink.data(), n), connected, t, received)) break;
      left -= n;
    }
    answer(pipe, ReplyStatus::Rejected, t);
    return std::nullopt;
  }
  std::vector<std::uint8_t> frame(kHeaderSize + h.payload_length);
  std::copy(header.begin(), header.end(), frame.begin());
  if (read_frame_part(pipe, std::span<std::uint8_t>(frame.data() + kHeaderSize, h.payload_length), connected, t,
                      received))
    return std::nullopt;
  return frame;
}

enum class Admission { New, Known, Refused };

// Under the queue's lock. A new request counts against the limit and the
// close decision from here until it is settled.
Admission admit(IpcShared& s, const Token& id) {
  std::lock_guard lock(s.queue_mutex);
  // An earlier attempt of the same start was queued already.
  if (id_known_locked(s, id)) return Admission::Known;
  // A closing window takes nothing more; a full queue nothing for now.
  if (s.closing || s.queue.size() + s.answering >= kLaunchQueueLimit) return Admission::Refused;
  ++s.answering;
  ++s.replying;
  return Admission::New;
}

// The paths of a request that passed its checks, reported to the window as
// they are taken: only memory running out stops them.
std::optional<LaunchRequest> take_paths(std::span<const std::uint8_t> frame, IpcShared& s) {
  const auto taken = [&s](std::uint32_t n) {
    {
      std::lock_guard lock(s.queue_mutex);
      s.accepted_taken = n;
    }
    notify_waker(s);
  };
  try {
    LaunchRequest request = std::move(std::get<LaunchRequest>(decode_request(frame, s.token, taken)));
    make_paths_absolute(request);
    return request;
  } catch (...) {
    return std::nullopt;
  }
}

// An admitted request. "Accepted" goes out before it is queued, outside the
// lock: one whose answer could not be written (its start has given up and
// closed its end) is never carried out. The answer does not wait for the
// paths, whose making on a loaded machine could outlast the start's wait;
// the window shows the request from the answer on. Whatever happens, the
// request is settled at the end: queued, or dropped.
void accept(platform::PipeEnd& pipe, const IpcTimeouts& t, IpcShared& s, const RequestHeader& h,
            std::span<const std::uint8_t> frame) {
  bool replied = false;
  bool reply_settled = false;
  std::optional<LaunchRequest> request;
  try {
    replied = send_reply(pipe, ReplyStatus::Accepted, t.reply_timeout);
    {
      std::lock_guard lock(s.queue_mutex);
      --s.replying;
      reply_settled = true;
      if (replied) {
        s.accepted_paths += h.path_count;
        ++s.accepted_requests;
      }
    }
    if (replied) {
      notify_waker(s);
      request = take_paths(frame, s);
    }
  } catch (...) {
    // Out of memory: dropped below.
  }
  {
    std::lock_guard lock(s.queue_mutex);
    if (!reply_settled) --s.replying;
    --s.answering;
    if (replied) {
      s.accepted_paths -= h.path_count;
      s.accepted_taken = 0;
    }
    if (request) {
      s.queue.push_back(std::move(*request));
      remember_id_locked(s, h.request_id);
    } else if (replied) {
      // Its start was told "Accepted": the window says it was not carried out.
      ++s.lost_requests;
    }
  }
  if (!request) {
    if (replied) notify_waker(s);
    return;
  }
  notify_waker(s);
  await_client_ack(pipe, t.ack_timeout);
}

// One connected client: read, check, answer, queue.
void serve_client(platform::PipeEnd& pipe, const IpcTimeouts& t, IpcShared& s) {
  RequestHeader h{};
  const std::optional<std::vector<std::uint8_t>> frame = read_request(pipe, t, s, h);
  if (!frame || s.stop.load()) return;
  // Checked before the answer, its paths taken after it.
  if (check_request(*frame, s.token)) {
    answer(pipe, ReplyStatus::Rejected, t);
    return;
  }
  switch (admit(s, h.request_id)) {
    case Admission::Known:
      answer(pipe, ReplyStatus::Accepted, t);
      return;
    case Admission::Refused:
      answer(pipe, ReplyStatus::Busy, t);
      return;
    case Admission::New:
      accept(pipe, t, s, h, *frame);
      return;
  }
}

}  // namespace

Clock::time_point frame_deadline(Clock::time_point connected, const IpcTimeouts& t, std::uint64_t received) {
  // A frame is at most 16 MiB: the product stays far within 64 bits.
  const std::uint64_t rate = std::max<std::uint64_t>(t.read_floor_bytes_per_second, 1);
  const auto earned = std::chrono::nanoseconds(static_cast<std::int64_t>(
      std::min<std::uint64_t>(received, kMaxFrame) * 1'000'000'000ull / rate));
  return connected + t.read_timeout + std::chrono::duration_cast<Clock::duration>(earned);
}

std::optional<platform::PipeIoFailure> read_frame_part(platform::PipeEnd& pipe, std::span<std::uint8_t> buf,
                                                       Clock::time_point connected, const IpcTimeouts& t,
                                                       std::uint64_t& received) {
  constexpr std::size_t kStep = 64 * 1024;
  for (std::size_t done = 0; done < buf.size();) {
    const std::size_t n = std::min(kStep, buf.size() - done);
    if (auto f = pipe.read(buf.subspan(done, n), frame_deadline(connected, t, received))) return f;
    done += n;
    received += n;
  }
  return std::nullopt;
}

IpcServer::IpcServer(std::unique_ptr<platform::InstanceLock> mutex, std::filesystem::path state_path,
                     std::shared_ptr<IpcShared> shared, std::thread thread, Token token,
                     platform::OsString pipe_name)
    : mutex_(std::move(mutex)),
      state_path_(std::move(state_path)),
      shared_(std::move(shared)),
      thread_(std::move(thread)),
      token_(token),
      pipe_name_(std::move(pipe_name)) {}

IpcServer::~IpcServer() { stop_ipc_server(*this); }

std::optional<LaunchRequest> take_launch_request(IpcServer& server) { return take_launch_request(server.shared()); }

std::optional<LaunchRequest> take_launch_request(IpcShared& s) {
  std::lock_guard lock(s.queue_mutex);
  if (s.queue.empty()) return std::nullopt;
  LaunchRequest r = std::move(s.queue.front());
  s.queue.pop_front();
  return r;
}

bool decide_to_close(IpcShared& s) {
  std::lock_guard lock(s.queue_mutex);
  if (s.closing) return true;
  if (!s.queue.empty() || s.answering > 0 || s.lost_requests > 0) return false;
  s.closing = true;
  return true;
}

bool decide_to_close_after_holding(IpcShared& s, std::uint64_t accepted) {
  std::lock_guard lock(s.queue_mutex);
  if (s.closing) return true;
  if (s.replying > 0 || s.accepted_requests != accepted) return false;
  s.closing = true;
  return true;
}

bool hand_over_waiting(IpcShared& s) {
  std::lock_guard lock(s.queue_mutex);
  return !s.queue.empty() || s.answering > 0 || s.lost_requests > 0;
}

ServerTrouble take_server_trouble(IpcShared& s) {
  std::lock_guard lock(s.queue_mutex);
  ServerTrouble t{s.lost_requests, s.failed_wakes, std::move(s.last_wake_error)};
  s.lost_requests = 0;
  s.failed_wakes = 0;
  s.last_wake_error.clear();
  return t;
}

Incoming incoming(IpcShared& s) {
  std::lock_guard lock(s.queue_mutex);
  Incoming in{s.accepted_requests, s.accepted_paths, s.accepted_taken};
  // At most 128 requests: their sizes are summed within the lock.
  for (const LaunchRequest& r : s.queue) {
    in.paths += r.paths.size();
    in.taken += r.paths.size();
  }
  return in;
}

void notify_waker(IpcShared& shared) noexcept {
  std::shared_ptr<const std::function<void()>> w;
  {
    std::lock_guard lock(shared.waker_mutex);
    w = shared.waker;
  }
  // The window is woken again by the next event; what was taken stays taken.
  std::string error;
  try {
    if (w && *w) (*w)();
    return;
  } catch (const std::exception& e) {
    try {
      error = e.what();
    } catch (...) {
    }
  } catch (...) {
    // Nothing says what it was: the log says that much.
    try {
      error = kUnknownWakeFailure;
    } catch (...) {
    }
  }
  std::lock_guard lock(shared.queue_mutex);
  ++shared.failed_wakes;
  shared.last_wake_error.swap(error);
}

void install_waker(IpcShared& shared, std::function<void()> waker) {
  {
    std::lock_guard lock(shared.waker_mutex);
    shared.waker = std::make_shared<const std::function<void()>>(std::move(waker));
  }
  bool any = false;
  {
    std::lock_guard lock(shared.queue_mutex);
    any = !shared.queue.empty();
  }
  if (any) notify_waker(shared);
}

bool push_launch_request(IpcShared& shared, LaunchRequest request) {
  {
    std::lock_guard lock(shared.queue_mutex);
    if (shared.closing || shared.queue.size() + shared.answering >= kLaunchQueueLimit) return false;
    shared.queue.push_back(std::move(request));
    ++shared.accepted_requests;
  }
  notify_waker(shared);
  return true;
}

std::string pipe_sddl_for(const std::optional<std::string>& sid) {
  return sid ? fmt::format("D:P(A;;GA;;;OW)(A;;GA;;;{})", *sid) : std::string("D:P(A;;GA;;;OW)");
}

const std::string& pipe_sddl() {
  static const std::string s = pipe_sddl_for(current_user_sid());
  return s;
}

Result<std::shared_ptr<platform::PipeEnd>> create_pipe(const platform::OsString& name, bool first) {
  auto r = platform::create_pipe_instance(name, pipe_sddl(), first);
  if (auto* f = std::get_if<platform::PipeCreateFailure>(&r)) {
    if (f->at_security) return fail(fmt::format("Не удалось ограничить доступ к каналу Velko. Код {}.", f->code));
    return fail(fmt::format("Не удалось открыть канал Velko. Код {}.", f->code));
  }
  return std::get<std::shared_ptr<platform::PipeEnd>>(std::move(r));
}

void serve_pipe(const platform::OsString& name, IpcTimeouts t, std::shared_ptr<IpcShared> shared,
                std::shared_ptr<platform::PipeEnd> first) {
  IpcShared& s = *shared;
  unsigned failures = 0;
  for (bool first_pass = true;; first_pass = false) {
    if (s.stop.load()) break;
    std::shared_ptr<platform::PipeEnd> pipe;
    if (first_pass) {
      pipe = std::move(first);
    } else {
      auto created = create_pipe(name, false);
      if (!created) {
        failures = std::min(failures + 1, 10u);
        pause_unless_stopped(s, std::chrono::milliseconds(50 * failures));
        continue;
      }
      failures = 0;
      pipe = std::move(created).value();
    }
    publish(s, pipe);
    const platform::ConnectOutcome c = pipe->connect(s.stop);
    if (c == platform::ConnectOutcome::StopRequested) break;
    if (c == platform::ConnectOutcome::ConnectFailed) {
      publish(s, nullptr);
      pause_unless_stopped(s, std::chrono::milliseconds(10));
      continue;
    }
    if (s.stop.load()) break;
    try {
      serve_client(*pipe, t, s);
    } catch (...) {
      // A client whose request cannot be taken (out of memory, above all) gets
      // no answer; the next one is served as usual.
    }
    // Closed, not disconnected: a disconnect throws away an answer the start
    // has not read yet, and an "Accepted" lost so would send it to become the
    // first instance with a request that is carried out here as well.
    publish(s, nullptr);
  }
  publish(s, nullptr);
}

Result<std::thread> spawn_ipc_thread(const platform::OsString& name, IpcTimeouts timeouts,
                                     std::shared_ptr<IpcShared> shared, std::shared_ptr<platform::PipeEnd> first) {
  try {
    return std::thread([name, timeouts, shared = std::move(shared), first = std::move(first)]() mutable {
      platform::set_current_thread_name("velko-launch");
      try {
        serve_pipe(name, timeouts, std::move(shared), std::move(first));
      } catch (...) {
        // Nothing may leave the thread: hand-overs then fail, the window stays.
      }
    });
  } catch (const std::system_error& e) {
    return fail(platform::os_error_text(e.code().value()));
  }
}

void stop_ipc_server(IpcServer& server) {
  if (server.stopped_ || !server.shared_) return;
  server.stopped_ = true;
  IpcShared& s = *server.shared_;
  {
    // Whatever the window decided, nothing more is taken from here on.
    std::lock_guard lock(s.queue_mutex);
    s.closing = true;
  }
  s.stop.store(true);
  std::shared_ptr<platform::PipeEnd> current;
  {
    std::lock_guard lock(s.current_mutex);
    current = s.current;
  }
  if (current) current->cancel_io();
  current.reset();
  if (server.thread_.joinable()) server.thread_.join();
  if (!server.pipe_name_.empty()) platform::release_pipe_name(server.pipe_name_);
  if (!server.state_path_.empty()) {
    if (auto t = read_state_token(server.state_path_); t && *t == server.token_)
      (void)platform::delete_file(server.state_path_);
  }
  server.mutex_.reset();
}

void make_paths_absolute(LaunchRequest& request) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return;
  for (platform::OsString& p : request.paths) {
    // Told without parsing a million paths: here a leading "/", on Windows a
    // drive and its root (C:\ or C:/) or a share or device (\\server\share,
    // \\?\C:\), which the standard library takes for a path from the drive's
    // root; other forms are parsed.
#ifndef _WIN32
    if (!p.empty() && p.front() == '/') continue;
#else
    const auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':' &&
        sep(p[2]))
      continue;
    if (p.size() >= 2 && sep(p[0]) && sep(p[1])) continue;
#endif
    const fs::path path(p);
    if (path.is_absolute()) continue;
    // A plain relative name is appended as it is; drive- or root-relative
    // forms need the system to resolve them.
    fs::path abs = (path.has_root_name() || path.has_root_directory()) ? fs::absolute(path, ec) : cwd / path;
    if (!ec) p = abs.native();
    ec.clear();
  }
}

HandOverResult hand_over_once(const platform::OsString& pipe_name, const std::filesystem::path& state_file,
                              const LaunchRequest& request, const Token& request_id, IpcTimeouts t,
                              platform::Deadline overall) {
  auto frame = encode_request(request, Token{}, request_id);
  if (!frame) {
    HandOverResult r;
    r.outcome = HandOverOutcome::Fatal;
    r.message = frame.error();
    return r;
  }
  return hand_over_once(pipe_name, state_file, frame.value(), t, overall);
}

HandOverResult hand_over_once(const platform::OsString& pipe_name, const std::filesystem::path& state_file,
                              std::span<std::uint8_t> frame, IpcTimeouts t, platform::Deadline overall) {
  HandOverResult r;
  const auto state = read_state_file(state_file);
  if (!state) return r;  // not published yet
  auto opened = platform::open_pipe_client(pipe_name);
  if (auto* f = std::get_if<platform::PipeOpenFailure>(&opened)) {
    if (f->access_denied) {
      r.outcome = HandOverOutcome::Fatal;
      r.message = "Запущенный Velko недоступен для передачи запроса из-за прав доступа.";
    }
    return r;
  }
  auto pipe = std::get<std::shared_ptr<platform::PipeEnd>>(std::move(opened));
  // Only the process that published the state file gets the request and the token.
  const auto server_pid = pipe->server_process_id();
  if (!state->pid || !server_pid || *server_pid != *state->pid) return r;
  platform::allow_set_foreground(*server_pid);
  set_frame_token(frame, state->token);
  auto capped = [&](std::chrono::milliseconds d) { return std::min(Clock::now() + d, overall); };
  // Once the request may have reached the server, only the overall deadline
  // ends the wait: an attempt given up earlier might have been queued, and its
  // retry could become the first instance and carry it out a second time.
  if (pipe->write(frame, overall)) return r;
  std::array<std::uint8_t, kReplySize> reply{};
  // The server answers as soon as it has read the request, whatever the
  // window is doing. Giving up closes our end first and then reads what had
  // arrived, so an "Accepted" written before is still seen and one written
  // after fails at the server, which then does not queue the request.
  if (pipe->read(reply, overall) && pipe->read_after_closing(reply)) return r;
  const auto status = decode_reply(reply);
  if (!status) return r;
  r.reply = status;
  const std::uint8_t ack = kAckByte;
  (void)pipe->write(std::span<const std::uint8_t>(&ack, 1), capped(t.ack_timeout));
  if (*status == ReplyStatus::Accepted) r.outcome = HandOverOutcome::HandedOver;
  return r;
}

}  // namespace velko::launch
