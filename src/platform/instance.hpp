#pragma once
// What one running instance needs of the system: who runs it, the named lock
// that makes it the only one, and owner-only access for its state files.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/os.hpp"

namespace velko::platform {

std::uint32_t current_process_id();
// The logon session of the process token (TokenSessionId); elsewhere the audit
// session when the system has one.
std::optional<std::uint32_t> logon_session_id();
// The process user's SID in string form (S-1-5-21-...); elsewhere the numeric user id.
std::optional<std::string> user_sid_text();

// Leaves access to the owner only: a protected owner-only DACL on Windows,
// mode 0700 (folder) or 0600 (file) elsewhere. 0 or the OS error code.
int restrict_to_owner(const std::filesystem::path& p, bool folder);
// True when the name exists and is a link, junction or other reparse point.
bool is_reparse_point(const std::filesystem::path& p);
// 0 when the name is a folder itself (not a link) that belongs to the process
// user; otherwise the OS error code (EPERM: another user's). Always 0 on
// Windows, where the folder's access list decides.
int check_own_folder(const std::filesystem::path& p);

// The named lock held by the first instance for its whole life: a session-local
// named mutex on Windows, an advisory lock on a file elsewhere.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

struct LockAttempt {
  std::unique_ptr<InstanceLock> lock;  // set: this process is the first
  bool held_elsewhere = false;         // another process holds it
  int error = 0;                       // neither: the OS error code
};
LockAttempt acquire_instance_lock(const OsString& name);

}  // namespace velko::platform
