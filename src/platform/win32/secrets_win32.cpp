/*
 * Reads, writes and deletes generic credentials in the Windows credential store, keyed by a target
 * name converted to wide text. It also computes SHA-256 digests with CNG. Statuses are raw Win32
 * codes with 0 meaning success, and credential_not_found tells a missing entry apart from other
 * failures.
 */
#include <windows.h>
#include <bcrypt.h>
#include <wincred.h>

#include "platform/os.hpp"
#include "platform/secrets.hpp"

namespace velko::platform {

CredentialRead read_credential(std::string_view target) {
  std::wstring t = to_os(target);
  PCREDENTIALW cred = nullptr;
  CredentialRead out;
  if (!CredReadW(t.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    DWORD e = GetLastError();
    // ERROR_NOT_FOUND maps to NotFound and any other failure to Error; the code is kept either
    // way.
    out.kind = e == ERROR_NOT_FOUND ? CredentialRead::NotFound : CredentialRead::Error;
    out.error = static_cast<int>(e);
    return out;
  }
  out.kind = CredentialRead::Found;
  // The blob is copied before CredFree releases the system's buffer. An empty blob stays empty.
  if (cred->CredentialBlob && cred->CredentialBlobSize > 0)
    out.blob.assign(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
  CredFree(cred);
  return out;
}

int write_credential(std::string_view target, std::string_view blob) {
  std::wstring t = to_os(target);
  CREDENTIALW cred{};
  cred.Flags = 0;
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = t.data();
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
  // CRED_PERSIST_LOCAL_MACHINE makes the entry outlast the logon session on this machine.
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&cred, 0)) return static_cast<int>(GetLastError());
  return 0;
}

int delete_credential(std::string_view target) {
  std::wstring t = to_os(target);
  if (!CredDeleteW(t.c_str(), CRED_TYPE_GENERIC, 0)) return static_cast<int>(GetLastError());
  return 0;
}

bool credential_not_found(int code) { return code == ERROR_NOT_FOUND; }

std::optional<std::array<std::uint8_t, 32>> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> out{};
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return std::nullopt;
  BCRYPT_HASH_HANDLE h = nullptr;
  NTSTATUS st = BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0);
  if (BCRYPT_SUCCESS(st)) {
    st = BCryptHashData(h, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0);
    if (BCRYPT_SUCCESS(st)) st = BCryptFinishHash(h, out.data(), static_cast<ULONG>(out.size()), 0);
    BCryptDestroyHash(h);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  // st holds the first failing status, which gives nullopt; the provider is closed in both cases.
  if (!BCRYPT_SUCCESS(st)) return std::nullopt;
  return out;
}

}  // namespace velko::platform
