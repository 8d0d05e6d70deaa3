#pragma once
// Small secrets: a generic credential store, SHA-256 and random bytes from the system.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velko::platform {

struct CredentialRead {
  enum Kind { Found, NotFound, Error } kind = NotFound;
  std::string blob;
  int error = 0;
};

// Windows: the Credential Manager, generic credentials persisted on this
// machine. Elsewhere: kept in this process's memory only, lost at exit.
CredentialRead read_credential(std::string_view target);
// 0 on success, else the OS error code.
int write_credential(std::string_view target, std::string_view blob);
// 0 on success; a missing credential gives the "not found" code.
int delete_credential(std::string_view target);
bool credential_not_found(int code);

std::optional<std::array<std::uint8_t, 32>> sha256(std::span<const std::uint8_t> bytes);

}  // namespace velko::platform
