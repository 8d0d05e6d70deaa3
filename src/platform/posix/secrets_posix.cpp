#include <openssl/evp.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "platform/secrets.hpp"

namespace velko::platform {

namespace {
// This system has no credential store the program may use: the credential
// lives in memory until the process ends.
struct Store {
  std::mutex m;
  std::map<std::string, std::string, std::less<>> items;
};
// Never destroyed: a YouTube task may still use it while the process runs its
// exit-time destructors.
Store& store() {
  static auto* s = new Store;
  return *s;
}
}  // namespace

CredentialRead read_credential(std::string_view target) {
  auto& s = store();
  std::lock_guard lk(s.m);
  CredentialRead out;
  auto it = s.items.find(target);
  if (it == s.items.end()) {
    out.kind = CredentialRead::NotFound;
    out.error = ENOENT;
    return out;
  }
  out.kind = CredentialRead::Found;
  out.blob = it->second;
  return out;
}

int write_credential(std::string_view target, std::string_view blob) {
  auto& s = store();
  std::lock_guard lk(s.m);
  s.items[std::string(target)] = std::string(blob);
  return 0;
}

int delete_credential(std::string_view target) {
  auto& s = store();
  std::lock_guard lk(s.m);
  auto it = s.items.find(target);
  if (it == s.items.end()) return ENOENT;
  s.items.erase(it);
  return 0;
}

bool credential_not_found(int code) { return code == ENOENT; }

std::optional<std::array<std::uint8_t, 32>> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != 32)
    return std::nullopt;
  return out;
}

}  // namespace velko::platform
