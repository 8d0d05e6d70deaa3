/*
 * Answers identity questions about the current process: its id, its logon session and the user's
 * SID as text. It also restricts a path's access rules to its owner and the current user. A
 * single-instance lock is taken by being the first to create a named mutex.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "common/text.hpp"
#include "platform/instance.hpp"

namespace velko::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

std::optional<std::uint32_t> logon_session_id() {
  HANDLE token = nullptr;
  // TOKEN_QUERY is the only right needed to read the session id and the user.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) || !token) return std::nullopt;
  DWORD id = 0, len = 0;
  const BOOL ok = GetTokenInformation(token, TokenSessionId, &id, sizeof id, &len);
  CloseHandle(token);
  if (!ok) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

std::optional<std::string> user_sid_text() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) || !token) return std::nullopt;
  DWORD len = 0;
  // This sizing call is expected to fail; it only fills `len` with the buffer size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &len);
  std::optional<std::string> out;
  if (len > 0) {
    std::vector<std::uint8_t> buf(len);
    if (GetTokenInformation(token, TokenUser, buf.data(), len, &len)) {
      LPWSTR s = nullptr;
      if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &s) && s) {
        std::string t = text::utf16_to_utf8(reinterpret_cast<const char16_t*>(s));
        LocalFree(s);
        // An empty SID string is treated as no result.
        if (!t.empty()) out = std::move(t);
      }
    }
  }
  CloseHandle(token);
  return out;
}

// Builds a protected DACL granting full access to OWNER RIGHTS, plus the current user when their
// SID is known. For a folder, OICI makes files and subfolders inherit the entries. Returns 0 or a
// Windows error code.
int restrict_to_owner(const std::filesystem::path& p, bool folder) {
  // Protected: nothing is inherited from the temporary folder's looser rules.
  std::wstring sddl = folder ? L"D:P(A;OICI;FA;;;OW)" : L"D:P(A;;FA;;;OW)";
  if (auto sid = user_sid_text()) sddl += (folder ? L"(A;OICI;FA;;;" : L"(A;;FA;;;") + to_os(*sid) + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return static_cast<int>(GetLastError());
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::wstring path = p.native();
  const DWORD r = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, dacl, nullptr);
  // `dacl` points into `sd`, so `sd` is freed only after SetNamedSecurityInfoW has used it.
  LocalFree(sd);
  return static_cast<int>(r);
}

// No check is made on this platform; every folder passes.
int check_own_folder(const std::filesystem::path&) { return 0; }

// A missing or unreadable path gives false.
bool is_reparse_point(const std::filesystem::path& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {
// The mutex is never owned; its mere existence under the name is the lock, and closing the handle
// gives it up.
class MutexLock final : public InstanceLock {
 public:
  explicit MutexLock(HANDLE h) : h_(h) {}
  ~MutexLock() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};
}  // namespace

LockAttempt acquire_instance_lock(const OsString& name) {
  // Cleared first so that ERROR_ALREADY_EXISTS is known to come from this CreateMutexW, which
  // still returns a handle when the mutex exists.
  SetLastError(0);
  HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD e = GetLastError();
  LockAttempt a;
  if (!h) {
    a.error = static_cast<int>(e);
    return a;
  }
  // Another process created the name first, so our extra handle is closed and the lock is reported
  // as held elsewhere.
  if (e == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    a.held_elsewhere = true;
    return a;
  }
  a.lock = std::make_unique<MutexLock>(h);
  return a;
}

}  // namespace velko::platform
