#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <string>

#include "platform/process.hpp"

namespace velko::platform {

namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t from_handle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// Quotes one argument so that CommandLineToArgvW and the C runtime give it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  HANDLE release() { return std::exchange(h, nullptr); }
};

std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::wstring> vars;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (wchar_t* p = env; *p; p += wcslen(p) + 1) vars.emplace_back(p);
    FreeEnvironmentStringsW(env);
  }
  auto same_name = [](const std::wstring& kv, const std::wstring& name) {
    if (kv.size() <= name.size() || kv[name.size()] != L'=') return false;
    return CompareStringOrdinal(kv.c_str(), static_cast<int>(name.size()), name.c_str(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
  };
  for (const auto& [k, v] : changes) {
    std::wstring name = to_os(k);
    std::erase_if(vars, [&](const std::wstring& kv) { return same_name(kv, name); });
    vars.push_back(name + L"=" + to_os(v));
  }
  std::wstring block;
  for (const auto& v : vars) {
    block += v;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// A kill-on-close job for one child. Its handle closes when the child is let
// go or the program ends in any way, and the system then ends everything in
// it: the child and whatever it started. Under Wine that includes the console
// host of a windowless child, which holds the child's ends of our pipes and
// can outlive a killed child; with it left over, reading to the end of the
// pipes would never end.
Result<Handle> new_child_job() {
  Handle j(CreateJobObjectW(nullptr, nullptr));
  if (!j.h) return fail(os_error_text(static_cast<int>(GetLastError())));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(j.h, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return fail(os_error_text(static_cast<int>(GetLastError())));
  return j;
}

std::atomic<bool> inherit_list_fault{false};
std::atomic<int> start_faults{0};

// Starts the child suspended, so that it can be put into its job before
// anything it starts could escape. A child that ends before its first
// instruction fails the start with ERROR_INTERNAL_ERROR. Wine does that now and
// then under load; nothing of the child ran then, so the start is tried again
// after a pause. The failure's detail is the OS error text.
Status start_suspended(const Command& cmd, const std::wstring& line, std::wstring& env, STARTUPINFOEXW& si,
                       PROCESS_INFORMATION& pi) {
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  auto pause = kStartRetryPause;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) {
      Sleep(static_cast<DWORD>(pause.count()));
      pause *= 2;
    }
    BOOL ok = FALSE;
    if (start_faults > 0) {
      --start_faults;
      SetLastError(ERROR_INTERNAL_ERROR);
    } else {
      std::wstring line_copy = line;  // the call may write into it
      ok = CreateProcessW(cmd.program.c_str(), line_copy.data(), nullptr, nullptr, TRUE, flags,
                          env.empty() ? nullptr : env.data(), cmd.cwd.empty() ? nullptr : cmd.cwd.c_str(),
                          &si.StartupInfo, &pi);
    }
    if (ok) return {};
    const DWORD e = GetLastError();
    if (e != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) return fail(os_error_text(static_cast<int>(e)));
  }
}

}  // namespace

void set_inherit_list_fault(bool on) { inherit_list_fault = on; }
void set_start_faults(int n) { start_faults = n; }
// Children here report no exec; there is no wait for it to fail.
void set_exec_wait_fault(ExecWaitFault) {}

void PipeReader::close() {
  if (h_ != -1) {
    CloseHandle(as_handle(h_));
    h_ = -1;
  }
}

Result<std::size_t> PipeReader::read(char* buf, std::size_t len) {
  if (h_ == -1) return std::size_t{0};
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(len, 1u << 30));
  if (!ReadFile(as_handle(h_), buf, want, &got, nullptr)) {
    DWORD e = GetLastError();
    if (e == ERROR_BROKEN_PIPE) return std::size_t{0};
    return fail(os_error_text(static_cast<int>(e)));
  }
  return static_cast<std::size_t>(got);
}

bool Child::valid() const { return proc_ != -1; }

void Child::release() {
  if (valid()) {
    if (!status_) {
      kill();
      wait();
    }
    CloseHandle(as_handle(proc_));
  }
  // Ends what the child started and left running.
  if (group_ != -1) CloseHandle(as_handle(group_));
  out_.close();
  err_.close();
  proc_ = -1;
  group_ = -1;
}

Result<Child> Child::spawn(const Command& cmd) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  Handle null_out;
  if (cmd.out == Stdio::Null || cmd.err == Stdio::Null)
    null_out.h = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  if (!null_in.h) return fail(os_error_text(static_cast<int>(GetLastError())));

  Handle out_r, out_w, err_r, err_w;
  auto make_pipe = [&](Handle& r, Handle& w) -> bool {
    if (!CreatePipe(&r.h, &w.h, &sa, 0)) return false;
    // Only the child's end is inherited.
    return SetHandleInformation(r.h, HANDLE_FLAG_INHERIT, 0);
  };
  if (cmd.out == Stdio::Pipe && !make_pipe(out_r, out_w)) return fail(os_error_text(static_cast<int>(GetLastError())));
  if (cmd.err == Stdio::Pipe && !make_pipe(err_r, err_w)) return fail(os_error_text(static_cast<int>(GetLastError())));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.h;
  si.StartupInfo.hStdOutput = cmd.out == Stdio::Pipe ? out_w.h : null_out.h;
  si.StartupInfo.hStdError = cmd.err == Stdio::Pipe ? err_w.h : null_out.h;

  // The child inherits exactly its three standard handles, so that a pipe of one
  // child never stays open in another started at the same time.
  HANDLE inherit[3];
  DWORD n_inherit = 0;
  for (HANDLE h : {si.StartupInfo.hStdInput, si.StartupInfo.hStdOutput, si.StartupInfo.hStdError})
    if (h && std::find(inherit, inherit + n_inherit, h) == inherit + n_inherit) inherit[n_inherit++] = h;
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
    return fail(os_error_text(static_cast<int>(GetLastError())));
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~ListGuard() { DeleteProcThreadAttributeList(a); }
  } list_guard{attrs};
  // Without the list the child would inherit every inheritable handle of ours:
  // no start then.
  if (inherit_list_fault) return fail(os_error_text(ERROR_NOT_ENOUGH_MEMORY));
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, n_inherit * sizeof(HANDLE),
                                 nullptr, nullptr))
    return fail(os_error_text(static_cast<int>(GetLastError())));
  si.lpAttributeList = attrs;

  auto job = new_child_job();
  if (!job) return fail(job.error());

  std::wstring line;
  append_quoted(line, cmd.program.native());
  for (const auto& a : cmd.args) {
    line += L' ';
    append_quoted(line, a);
  }
  std::wstring env;
  if (!cmd.env.empty()) env = environment_block(cmd.env);

  PROCESS_INFORMATION pi{};
  if (Status started = start_suspended(cmd, line, env, si, pi); !started) return fail(started.error());
  if (!AssignProcessToJobObject(job->h, pi.hProcess) || ResumeThread(pi.hThread) == static_cast<DWORD>(-1)) {
    DWORD e = GetLastError();
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return fail(os_error_text(static_cast<int>(e)));
  }
  CloseHandle(pi.hThread);

  Child c;
  c.proc_ = from_handle(pi.hProcess);
  c.pid_ = pi.dwProcessId;
  c.group_ = from_handle(job->release());
  if (out_r.h) c.out_ = PipeReader(from_handle(out_r.release()));
  if (err_r.h) c.err_ = PipeReader(from_handle(err_r.release()));
  return c;
}

namespace {
ExitStatus exit_status(HANDLE h, bool killed) {
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  ExitStatus s;
  s.exited = !killed;
  s.code = static_cast<int>(code);
  return s;
}
}  // namespace

std::optional<ExitStatus> Child::try_wait() {
  if (status_ || !valid()) return status_;
  DWORD r = WaitForSingleObject(as_handle(proc_), 0);
  const DWORD e = GetLastError();
  std::lock_guard lk(*reap_lock_);
  if (r == WAIT_OBJECT_0) {
    status_ = exit_status(as_handle(proc_), killed_);
  } else if (r == WAIT_FAILED) {
    wait_error_ = os_error_text(static_cast<int>(e));
    status_ = ExitStatus{};
  }
  return status_;
}

ExitStatus Child::wait() {
  if (status_ || !valid()) return status_.value_or(ExitStatus{});
  const DWORD r = WaitForSingleObject(as_handle(proc_), INFINITE);
  const DWORD e = GetLastError();
  std::lock_guard lk(*reap_lock_);
  if (r == WAIT_OBJECT_0) {
    status_ = exit_status(as_handle(proc_), killed_);
  } else {
    wait_error_ = os_error_text(static_cast<int>(e));
    status_ = ExitStatus{};
  }
  return *status_;
}

Status Child::wait_ended() const {
  if (status_ || !valid()) return {};
  if (WaitForSingleObject(as_handle(proc_), INFINITE) == WAIT_OBJECT_0) return {};
  return fail(os_error_text(static_cast<int>(GetLastError())));
}

std::optional<ExitStatus> Child::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (status_ || !valid()) return status_;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    DWORD ms = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count() + 1, 0x7FFFFFFF));
    if (WaitForSingleObject(as_handle(proc_), ms) == WAIT_OBJECT_0) {
      std::lock_guard lk(*reap_lock_);
      status_ = exit_status(as_handle(proc_), killed_);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

void Child::kill() {
  if (!valid()) return;
  // Only looks whether the child still runs; the owner alone records its end.
  std::lock_guard lk(*reap_lock_);
  const bool running = !status_ && WaitForSingleObject(as_handle(proc_), 0) == WAIT_TIMEOUT;
  // The whole job, also once the child itself ended: what it started may
  // still hold its pipes.
  bool ended = group_ != -1 && TerminateJobObject(as_handle(group_), 1);
  if (!running) return;
  if (TerminateProcess(as_handle(proc_), 1)) ended = true;
  if (ended) killed_ = true;
}

}  // namespace velko::platform
